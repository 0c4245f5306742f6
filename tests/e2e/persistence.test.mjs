import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { setTimeout as delay } from 'node:timers/promises';
import { Application } from './application.mjs';

describe('web data across restarts', () => {
  it('keeps the page\'s local storage and the cookies of sites visited in the Browser Probe', async () => {
    const cookiesSeen = [];
    const server = createServer((request, response) => {
      cookiesSeen.push(request.headers.cookie ?? '');
      response.writeHead(200, {
        'content-type': 'text/html',
        'set-cookie': 'session=kept; Max-Age=3600; Path=/',
      });
      response.end('<!DOCTYPE html><title>site</title>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const site = `http://127.0.0.1:${server.address().port}/`;
    const visit = async (app, visits) => {
      assert.deepEqual(await app.invoke('open_browser_probe', { url: site }), { value: null });
      const deadline = Date.now() + 20000;
      while (cookiesSeen.length < visits && Date.now() < deadline) await delay(50);
      assert.equal(cookiesSeen.length, visits, 'the probe window loaded the site');
    };
    let app = await Application.start();
    const root = app.root;
    try {
      await app.session.run("localStorage.setItem('e2e-kept', 'yes');");
      await visit(app, 1);
      await app.stop();

      app = await Application.start(root);
      assert.deepEqual(await app.session.run("return localStorage.getItem('e2e-kept');"), { value: 'yes' });
      await visit(app, 2);
      assert.equal(cookiesSeen.at(-1), 'session=kept');
    } finally {
      server.close();
      await app.stop();
      app.remove();
    }
  });
});
