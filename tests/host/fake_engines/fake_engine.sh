#!/bin/sh
# A stand-in for the table engine (or for the interpreter that runs it).
# Its behaviour comes from files beside it, so one test can arrange it
# without touching the environment:
#   stdout, stderr   copied to the stream of that name
#   exit             the exit code (0 without the file)
#   big              "<stderr bytes> <stdout bytes>": that many zero bytes,
#                    standard error first
#   progress         one text per line, each written to the --progress file
#                    in turn (through a .tmp file and a rename); line k is
#                    written once go.k exists, and with n lines the engine
#                    ends once go.<n+1> exists (it gives up when its folder
#                    goes, so a failed test leaves no engine waiting)
# Each run records, under call.<pid>.*: its arguments (NUL separated), its
# standard input, what its standard input is, and a copy of the script it
# was given with that file's and its folder's modes.
# Its own tools come from the system folders, whatever PATH the test set.
PATH=/usr/local/bin:/usr/bin:/bin
export PATH
here=$(cd "$(dirname "$0")" && pwd)
rec="$here/call.$$"

printf '%s\0' "$@" > "$rec.argv.tmp"
readlink /proc/$$/fd/0 > "$rec.stdin_kind"
cat > "$rec.stdin"
case "$1" in
  *.py)
    cp "$1" "$rec.script"
    stat -c %a "$1" > "$rec.script_mode"
    stat -c %a "$(dirname "$1")" > "$rec.folder_mode"
    ;;
esac
progress=
input=
prev=
for arg in "$@"; do
  [ "$prev" = "--progress" ] && progress=$arg
  [ "$prev" = "--input" ] && input=$arg
  prev=$arg
done
[ -n "$input" ] && [ -f "$input" ] && cp "$input" "$rec.input"
[ -n "$input" ] && [ -f "$input" ] && stat -c %a "$input" > "$rec.input_mode"
# The argument file appears last: a test that sees it sees the whole record.
mv "$rec.argv.tmp" "$rec.argv"

if [ -f "$here/progress" ]; then
  k=0
  while IFS= read -r line || [ -n "$line" ]; do
    k=$((k + 1))
    while [ ! -e "$here/go.$k" ]; do [ -d "$here" ] || exit 1; sleep 0.01; done
    printf '%s' "$line" > "$progress.tmp" && mv "$progress.tmp" "$progress"
  done < "$here/progress"
  k=$((k + 1))
  while [ ! -e "$here/go.$k" ]; do [ -d "$here" ] || exit 1; sleep 0.01; done
fi

if [ -f "$here/big" ]; then
  read -r err_bytes out_bytes < "$here/big"
  head -c "$err_bytes" /dev/zero >&2
  head -c "$out_bytes" /dev/zero
fi
[ -f "$here/stdout" ] && cat "$here/stdout"
[ -f "$here/stderr" ] && cat "$here/stderr" >&2
code=0
[ -f "$here/exit" ] && code=$(cat "$here/exit")
exit "$code"
