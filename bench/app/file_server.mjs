// A loopback HTTP server for the download figures: serves one body under any path ending in ".mp4", with byte
// ranges, at a fixed rate per connection, and counts connections and requests.
import { createServer } from 'node:http';
import { setTimeout as delay } from 'node:timers/promises';
import { startClipAnswer } from '../../tests/e2e/media.mjs';

const PIECE = 64 * 1024;

export async function startFileServer(body, bytesPerSecond) {
  const counts = { connections: 0, requests: 0 };
  const server = createServer(async (request, response) => {
    counts.requests += 1;
    if (!request.url.endsWith('.mp4')) {
      response.writeHead(404).end();
      return;
    }
    const { start, end } = startClipAnswer(body.length, request, response);
    if (request.method === 'HEAD') {
      response.end();
      return;
    }
    const began = Date.now();
    for (let at = start; at <= end && !response.destroyed; at += PIECE) {
      response.write(body.subarray(at, Math.min(at + PIECE, end + 1)));
      const due = began + ((at + PIECE - start) / bytesPerSecond) * 1000;
      if (due > Date.now()) await delay(due - Date.now());
    }
    response.end();
  });
  server.on('connection', () => {
    counts.connections += 1;
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, counts, base: `http://127.0.0.1:${server.address().port}` };
}
