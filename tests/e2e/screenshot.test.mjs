import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as delay } from 'node:timers/promises';
import { Application } from './application.mjs';

// Width and height from a PNG's header.
function pngSize(bytes) {
  assert.equal(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', 'a PNG signature');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe('screenshots of the main window', () => {
  let app;
  before(async () => { app = await Application.start(); });
  after(async () => { await app?.stop(); app?.remove(); });

  it('answers for an idle page with a picture of the whole view', async () => {
    await app.session.waitForPage('document.body.dataset.appReady === "true"');
    // Long enough for the page to have painted everything it had to.
    await delay(1500);
    const late = delay(20000).then(() => 'no answer within 20 s');
    const shot = await Promise.race([app.session.screenshot(), late]);
    assert.ok(Buffer.isBuffer(shot), shot);
    const { value: view } = await app.session.run('return [window.innerWidth, window.innerHeight];');
    assert.deepEqual(pngSize(shot), view);
  });
});
