import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { setTimeout as delay } from 'node:timers/promises';
import { Application } from './application.mjs';

describe('page bridge', () => {
  let app;
  before(async () => { app = await Application.start(); });
  after(async () => { await app?.stop(); app?.remove(); });

  it('serves the embedded page from the app scheme', async () => {
    assert.equal(await app.session.url(), 'app://localhost/index.html');
  });

  it('fails names that no command has', async () => {
    const cases = [
      ['nope_command', 'Command nope_command not found'],
      ['GET_SETTINGS', 'Command GET_SETTINGS not found'],
      ['get_settings ', 'Command get_settings  not found'],
      ['', 'Command  not found'],
    ];
    for (const [name, expected] of cases) {
      assert.deepEqual(await app.invoke(name, {}), { rejected: expected }, name);
    }
  });

  it('rejects arguments that cannot be sent with a plain text', async () => {
    const answer = await app.session.run(`
      try { await __APP__.core.invoke('get_settings', { n: 1n }); return 'resolved'; }
      catch (reason) { return typeof reason; }`);
    assert.deepEqual(answer, { value: 'string' });
  });

  it('offers the same invoke on the internal interface and a frozen public one', async () => {
    const answer = await app.session.run(`
      const same = window.__APP_INTERNALS__.invoke === window.__APP__.core.invoke;
      window.__APP__ = null;
      const kept = typeof window.__APP__.core.invoke === 'function';
      return { same, kept };`);
    assert.deepEqual(answer, { value: { same: true, kept: true } });
  });

  it('keeps window main on its own page whatever the page tries', async () => {
    const requests = [];
    const server = createServer((request, response) => {
      requests.push(request.url);
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end('<!DOCTYPE html><title>foreign</title><p>foreign page</p>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const foreign = `http://127.0.0.1:${server.address().port}/page`;
      await app.session.run(`
        window.stayed = 'here';
        const link = Object.assign(document.createElement('a'), { href: arguments[0] + '?link' });
        document.body.appendChild(link);
        link.click();
        location.href = arguments[0];
        return true;`, foreign);
      await delay(1000);  // a load that got through would have committed by now
      assert.equal(await app.session.url(), 'app://localhost/index.html');
      assert.deepEqual(await app.session.run('return window.stayed;'), { value: 'here' });
      assert.deepEqual(requests, []);
      const { value: settings } = await app.invoke('get_settings', {});
      assert.equal(typeof settings.max_concurrent, 'number');
    } finally {
      server.close();
    }
  });
});
