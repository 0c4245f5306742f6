// Media that the end-to-end tests serve from 127.0.0.1.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { Application } from './application.mjs';

// A one-second H.264 clip made by ffmpeg at `path`.
export function makeClip(path) {
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '1',
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', path]);
  assert.equal(made.status, 0, String(made.stderr));
}

// Starts the answer to a request for an MP4 of `length` bytes, with byte ranges; gives the bytes to send.
export function startClipAnswer(length, request, response) {
  const range = /^bytes=(\d+)-(\d*)$/.exec(request.headers.range ?? '');
  const start = range ? Number(range[1]) : 0;
  const end = range && range[2] !== '' ? Math.min(Number(range[2]), length - 1) : length - 1;
  const headers = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Content-Length': end - start + 1 };
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${length}`;
  response.writeHead(range ? 206 : 200, headers);
  return { start, end };
}

// Answers a request for `body` as an MP4, with byte ranges.
export function sendClip(body, request, response) {
  const { start, end } = startClipAnswer(body.length, request, response);
  response.end(request.method === 'HEAD' ? undefined : body.subarray(start, end + 1));
}

// Starts the application and, on 127.0.0.1, the server that `serve` makes for a clip in the application's folder.
// Resolves to the application, the server and the server's base address.
export async function startWithClipServer(serve) {
  const app = await Application.start();
  try {
    const clip = join(app.root, 'clip.mp4');
    makeClip(clip);
    const server = serve(clip);
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return { app, server, base: `http://127.0.0.1:${server.address().port}` };
  } catch (error) {
    await app.stop();
    app.remove();
    throw error;
  }
}

// Ends what startWithClipServer started.
export async function stopWithClipServer(started) {
  if (!started) return;
  await started.app.stop();
  started.app.remove();
  started.server.close();
}

// Points the application's downloads at `folder` under its own folder and collects the payloads of
// task-completed in the page's `window.completed`; resolves to the folder's path.
export async function downloadInto(app, folder) {
  const downloads = join(app.root, folder);
  const { value: settings } = await app.invoke('get_settings');
  assert.deepEqual(await app.invoke('save_settings', { newConfig: { ...settings, download_dir: downloads } }),
    { value: null });
  assert.deepEqual(await app.session.run(`
    window.completed = [];
    await __APP__.event.listen('task-completed', (e) => window.completed.push(e.payload));
    return true;`), { value: true });
  return downloads;
}
