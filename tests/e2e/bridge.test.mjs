import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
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

  it('refuses every command to a foreign page shown in the main window', async () => {
    const server = createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end('<!DOCTYPE html><title>foreign</title><p>foreign page</p>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      await app.session.navigate(`http://127.0.0.1:${server.address().port}/page`);
      await app.session.waitForPage('window.__APP__ && document.title === "foreign"');
      assert.deepEqual(await app.invoke('get_settings', {}), { rejected: 'Command get_settings not allowed by ACL' });
      assert.deepEqual(await app.invoke('nope_command', {}), { rejected: 'Command nope_command not found' });
      const listen = await app.session.run('return await __APP__.event.listen("task-failed", () => {});');
      assert.deepEqual(listen, { rejected: 'Command event.listen not allowed by ACL' });
    } finally {
      server.close();
    }
  });
});
