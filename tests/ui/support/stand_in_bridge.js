'use strict';
// The application's script interface as the page sees it, standing in for the shell: it records every call,
// answers from a table and delivers events. Runs in the page (through addInitScript) before any page script.

function installStandInBridge(config) {
  const answers = Object.assign({}, config.answers);
  const failListen = config.failListen || null;
  const dialogAnswers = (config.dialogAnswers || [null]).slice();
  const state = { calls: [], listened: [], handlers: {}, opened: [], dialogs: [] };

  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function nextAnswer(cmd) {
    const entry = answers[cmd];
    if (entry === undefined) return { error: `Command ${cmd} not found` };
    if (Array.isArray(entry)) return entry.length > 1 ? entry.shift() : entry[0];
    return entry;
  }

  function invoke(cmd, args) {
    const call = { cmd, args: clone(args === undefined ? null : args), settled: false, index: state.calls.length };
    state.calls.push(call);
    const answer = nextAnswer(cmd);
    return new Promise((resolve, reject) => {
      call.resolve = (value) => { call.settled = true; resolve(clone(value === undefined ? null : value)); };
      call.reject = (text) => { call.settled = true; reject(text); };
      if (answer.defer) return;
      if ('error' in answer) call.reject(answer.error);
      else call.resolve(answer.value);
    });
  }

  function listen(name, handler) {
    if (failListen === name) return Promise.reject(`listen refused for ${name}`);
    state.listened.push(name);
    state.handlers[name] = handler;
    return Promise.resolve(() => {});
  }

  window.__standIn = {
    state,
    callsOf: (cmd) => state.calls.filter((c) => !cmd || c.cmd === cmd).map((c) => ({ cmd: c.cmd, args: c.args, settled: c.settled, index: c.index })),
    resolveCall: (index, value) => state.calls[index].resolve(value),
    rejectCall: (index, text) => state.calls[index].reject(text),
    setAnswer: (cmd, answer) => { answers[cmd] = answer; },
    emit: (name, payload) => state.handlers[name]({ event: name, payload: clone(payload) }),
  };

  const install = () => {
    if (config.interfaces !== 'internal') {
      window.__APP__ = {
        core: { invoke },
        event: { listen, emit: () => Promise.resolve() },
        dialog: {
          open: (options) => {
            state.dialogs.push(clone(options));
            return Promise.resolve(dialogAnswers.length > 1 ? dialogAnswers.shift() : dialogAnswers[0]);
          },
        },
        opener: {
          openUrl: (url) => {
            state.opened.push(url);
            return config.openerFails ? Promise.reject('no browser') : Promise.resolve();
          },
        },
      };
    }
    window.__APP_INTERNALS__ = { invoke };
  };
  if (config.interfaces === 'none') return;
  if (config.appearAfterMs) setTimeout(install, config.appearAfterMs);
  else install();
}

module.exports = { installStandInBridge };
