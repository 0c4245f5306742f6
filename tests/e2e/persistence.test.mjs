import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { Application } from './application.mjs';

describe('web data across restarts', () => {
  it('keeps the page\'s local storage and the cookies of visited sites', async () => {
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
    let app = await Application.start();
    const root = app.root;
    try {
      await app.session.run("localStorage.setItem('e2e-kept', 'yes');");
      await app.session.navigate(site);
      await app.session.waitForPage('document.title === "site"');
      await app.stop();

      app = await Application.start(root);
      assert.deepEqual(await app.session.run("return localStorage.getItem('e2e-kept');"), { value: 'yes' });
      await app.session.navigate(site);
      await app.session.waitForPage('document.title === "site"');
      assert.equal(cookiesSeen.at(-1), 'session=kept');
    } finally {
      server.close();
      await app.stop();
      app.remove();
    }
  });
});
