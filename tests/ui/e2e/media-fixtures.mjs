// Video fixtures made with GStreamer and reads of a saved clip, shared by the
// headless and the real-window media tests.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

// `seconds` of moving test picture (VP8) with a tone (Opus) as WebM.
export function makeWebm(file, seconds = 3) {
  const frames = seconds * 30;
  const audioBuffers = seconds * 50;
  execFileSync('gst-launch-1.0', [
    '-q', 'videotestsrc', `num-buffers=${frames}`, 'pattern=smpte', 'horizontal-speed=4', '!',
    'video/x-raw,framerate=30/1,width=320,height=240', '!', 'vp8enc', 'deadline=1', '!',
    'webmmux', 'name=mux', '!', 'filesink', `location=${file}`,
    'audiotestsrc', `num-buffers=${audioBuffers}`, 'samplesperbuffer=960', '!',
    'audio/x-raw,rate=48000,channels=2', '!', 'opusenc', '!', 'mux.',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  return file;
}

export const SRT = '1\r\n00:00:00,000 --> 00:00:10,000\r\n첫 자막\r\n\r\n2\r\n00:00:10,000 --> 00:00:20,000\r\nsecond\r\n';

// One cue of "안녕하세요" in CP949, as a Korean subtitle editor saves it.
export const CP949_SRT = Buffer.concat([
  Buffer.from('1\r\n00:00:00,000 --> 00:00:05,000\r\n'),
  Buffer.from([0xbe, 0xc8, 0xb3, 0xe7, 0xc7, 0xcf, 0xbc, 0xbc, 0xbf, 0xe4]),
  Buffer.from('\r\n'),
]);

export function isWebm(file) {
  return readFileSync(file).subarray(0, 4).equals(Buffer.from([0x1a, 0x45, 0xdf, 0xa3]));
}

// The duration gst-discoverer-1.0 reads, in seconds.
export function discoveredSeconds(file) {
  const out = execFileSync('gst-discoverer-1.0', [file], { encoding: 'utf8' });
  const match = out.match(/Duration: (\d+):(\d+):([\d.]+)/);
  if (!match) throw new Error(`no duration in\n${out}`);
  return Number(match[1]) * 3600 + Number(match[2]) * 60 + Number(match[3]);
}
