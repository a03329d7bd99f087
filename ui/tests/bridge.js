// A stand-in for the shell's page interface, put into the page before its
// own script. It records every invoke, answers them as the test scripted
// (resolve, reject or hold until released), emits events on request, and
// notes console-visible trouble (policy refusals, unhandled rejections).
(() => {
  'use strict';
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const listeners = new Map();
  const plans = new Map(); // command -> queue of answers, the last one repeats
  const held = [];
  const state = {
    calls: [],
    held: held,
    violations: [],
    rejections: [],
    globals: Object.getOwnPropertyNames(window),
    listens: [],
  };

  // answer: {resolve: value} | {reject: value} | {hold: true}
  state.plan = (name, ...answers) => plans.set(name, answers.map(copy));
  // Delivers an event as the shell does (a fresh copy of the payload per listener).
  state.emit = (event, payload) => state.deliver(event, payload, copy);
  // The same with a payload transform of the caller's choice (the benchmark
  // passes the payload on as it is, so that only the page's own work is timed).
  state.deliver = (event, payload, transform) => {
    for (const fn of (listeners.get(event) || []).slice()) {
      try {
        fn(transform(payload));
      } catch (e) {
        console.error(e);
      }
    }
  };
  // Answers the oldest held call of a command.
  state.release = (name, answer) => {
    const at = held.findIndex((h) => h.name === name);
    if (at < 0) throw new Error('no held call of ' + name);
    const h = held.splice(at, 1)[0];
    if ('reject' in answer) h.reject(copy(answer.reject));
    else h.resolve(copy(answer.resolve));
  };
  state.callsOf = (name) => state.calls.filter((c) => c.name === name).map((c) => c.args);
  state.names = () => state.calls.map((c) => c.name);

  function answerFor(name) {
    const queue = plans.get(name);
    if (!queue || queue.length === 0) return { resolve: null };
    return queue.length > 1 ? queue.shift() : queue[0];
  }

  const api = {
    invoke(name, args) {
      name = String(name);
      state.calls.push({ name: name, args: copy(args === undefined ? {} : args) });
      const a = answerFor(name);
      return new Promise((resolve, reject) => {
        if (a.hold) held.push({ name: name, resolve: resolve, reject: reject });
        else if ('reject' in a) Promise.resolve().then(() => reject(copy(a.reject)));
        else Promise.resolve().then(() => resolve(copy(a.resolve)));
      });
    },
    listen(event, fn) {
      event = String(event);
      return Promise.resolve().then(() => {
        state.listens.push(event);
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(fn);
        return () => {};
      });
    },
  };
  Object.defineProperty(window, 'ravlen', { value: Object.freeze(api) });
  Object.defineProperty(window, '__bridge', { value: state });
  document.addEventListener('securitypolicyviolation', (e) => {
    state.violations.push(e.effectiveDirective + ' ' + e.blockedURI);
  });
  window.addEventListener('unhandledrejection', (e) => {
    state.rejections.push(String(e.reason));
  });
})();
