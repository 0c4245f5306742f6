import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Application } from './application.mjs';
import { makeTasks } from './task_list.mjs';

const KEYS = {
  PageDown: '\uE00F', PageUp: '\uE00E', End: '\uE010', Home: '\uE011', ArrowDown: '\uE015', ArrowUp: '\uE013',
};

// The Tasks view's scroller once a key's animated scroll has come to rest, and where the focus is.
const SCROLL_AT_REST = `
  const scroller = document.querySelector('.content');
  let last = scroller.scrollTop;
  let still = performance.now();
  while (performance.now() - still < 250) {
    await new Promise((done) => setTimeout(done, 20));
    if (scroller.scrollTop !== last) {
      last = scroller.scrollTop;
      still = performance.now();
    }
  }
  const focus = document.activeElement;
  return { top: scroller.scrollTop, page: scroller.clientHeight, end: scroller.scrollHeight - scroller.clientHeight,
    focus: focus === document.body ? 'body' : (focus.id || focus.className) };`;

// A long list: its get_tasks answer is over 1 MiB, so it reaches the page in pieces. One title holds what a cut
// between two elements looks like, and characters outside ASCII.
const TASK_COUNT = 5000;
const ODD_TITLE = 'Café ☕ "a" },{"id":"x"},{ \\ end';

describe(`the Tasks view under the keyboard, ${TASK_COUNT} tasks`, () => {
  let app;
  let stored;
  before(async () => {
    stored = makeTasks(TASK_COUNT, join(tmpdir(), 'vd-e2e-downloads'));
    stored[1234].title = ODD_TITLE;
    app = await Application.start(undefined, { files: { 'tasks.json': JSON.stringify(stored) } });
    await app.session.clickElement(await app.session.findElement('.sidebar .nav-item[data-view="tasks"]'));
    await app.session.waitForPage('document.querySelectorAll("#task-list .task-row").length > 5');
  });
  after(async () => { await app?.stop(); app?.remove(); });

  const press = async (key) => {
    await app.session.pressKeys(KEYS[key]);
    return (await app.session.run(SCROLL_AT_REST)).value;
  };

  // Every key moves the view as on a list drawn whole, and the focus never drops to the page's body.
  async function walkKeys(where) {
    let at = (await app.session.run(SCROLL_AT_REST)).value;
    assert.equal(at.top, 0, where);
    const moves = [['PageDown', 1], ['PageDown', 1], ['PageDown', 1], ['PageDown', 1], ['ArrowDown', 1],
      ['PageUp', -1], ['ArrowUp', -1], ['End', 0], ['PageUp', -1], ['Home', 0]];
    for (const [key, direction] of moves) {
      const now = await press(key);
      const step = now.top - at.top;
      const label = `${where}: ${key} from ${at.top} to ${now.top}, focus on ${now.focus}`;
      assert.notEqual(now.focus, 'body', label);
      if (key === 'End') assert.ok(Math.abs(now.top - now.end) <= 1, label);
      else if (key === 'Home') assert.equal(now.top, 0, label);
      else if (key.startsWith('Page')) assert.ok(step * direction >= now.page / 2, label);
      else assert.ok(step * direction >= 20, label);
      at = now;
    }
  }

  it('gets the whole list in order from an answer sent in pieces, and answers the calls after it', async () => {
    const { value } = await app.session.run(`
      const list = await __APP__.core.invoke('get_tasks');
      const settings = await __APP__.core.invoke('get_settings');
      return { ids: list.map((task) => task.id), title: list[1234].title, settings: typeof settings };`);
    assert.deepEqual(value.ids, stored.map((task) => task.id));
    assert.equal(value.title, ODD_TITLE);
    assert.equal(value.settings, 'object');
  });

  it('scrolls the whole list with focus on a row\'s button', async () => {
    await app.session.run(`
      document.querySelector('.content').scrollTop = 0;
      document.querySelector('#task-list .task-row .task-actions button').focus({ preventScroll: true });`);
    await walkKeys('focus on a button');
  });

  it('scrolls the whole list after a click on a title', async () => {
    await app.session.run(`
      document.activeElement.blur();
      document.querySelector('.content').scrollTop = 0;`);
    await app.session.clickElement(await app.session.findElement('#task-list .task-row:nth-child(2) .task-title'));
    await walkKeys('after a click on a title');
  });
});
