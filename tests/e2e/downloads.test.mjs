import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { downloadInto, sendClip, startWithClipServer, stopWithClipServer } from './media.mjs';

// Serves one file at /clip.mp4 on 127.0.0.1, with byte ranges.
function serveFile(path) {
  const body = readFileSync(path);
  return createServer((request, response) => {
    if (request.url !== '/clip.mp4') {
      response.writeHead(404).end();
      return;
    }
    sendClip(body, request, response);
  });
}

describe('download commands of the real application', () => {
  let started;
  let app;
  let clipUrl;

  before(async () => {
    started = await startWithClipServer(serveFile);
    app = started.app;
    clipUrl = `${started.base}/clip.mp4`;
  });
  after(() => stopWithClipServer(started));

  it('refuses add_download without a url or with one that is not text, and creates nothing', async () => {
    const cases = [
      [{}, 'invalid args `url` for command `add_download`: command add_download missing required key url'],
      [{ url: 5 }, 'invalid args `url` for command `add_download`: invalid type: integer `5`, expected a string'],
      [{ url: clipUrl, opts: { quality: 'best' } }, 'invalid args `opts` for command `add_download`: missing field `format`'],
    ];
    for (const [args, expected] of cases) {
      assert.deepEqual(await app.invoke('add_download', args), { rejected: expected }, JSON.stringify(args));
    }
    assert.deepEqual(await app.invoke('get_tasks'), { value: [] });
  });

  it('downloads a loopback file to the end and tells the page so', async () => {
    const downloads = await downloadInto(app, 'downloads');

    const { value: task } = await app.invoke('add_download', { url: ` ${clipUrl} `, opts: null });
    assert.equal(task.status, 'pending');
    assert.equal(task.url, clipUrl);
    assert.equal(task.output_path, join(downloads, 'Other'));

    await app.session.waitForPage('window.completed.length > 0', 60000);
    const { value: completed } = await app.session.run('return window.completed;');
    assert.deepEqual(completed, [{ task_id: task.id, title: 'clip.mp4' }]);
    const { value: tasks } = await app.invoke('get_tasks');
    assert.equal(tasks.length, 1);
    assert.equal(tasks[0].status, 'completed');
    assert.ok(existsSync(tasks[0].output_file) && statSync(tasks[0].output_file).size > 0, tasks[0].output_file);
    const saved = JSON.parse(readFileSync(join(app.folder, 'tasks.json'), 'utf8'));
    assert.equal(saved[0].status, 'completed');
  });
});
