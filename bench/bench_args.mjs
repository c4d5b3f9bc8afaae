// What the JavaScript benchmarks share: numeric options from the command
// line ("--runs 3") and the median of a run's figures.

const args = process.argv.slice(2);

// The number after `--name`, or the fallback when the option is not given.
export function option(name, fallback) {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? Number(args[at + 1]) : fallback;
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
