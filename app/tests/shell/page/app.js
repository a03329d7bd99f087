// A page that exercises the shell's bridge and the page's security policy,
// and reports what it saw back to the host through the test_report command.
(function () {
  'use strict';
  const shell = window.ravlen;
  const log = (text) => { document.getElementById('log').textContent += text + '\n'; };
  const report = (what, value) => shell.invoke('test_report', { what: what, value: value });

  document.addEventListener('securitypolicyviolation', (e) => {
    log('refused by policy: ' + e.effectiveDirective);
    report('violation', e.effectiveDirective);
  });
  report('inline_script_ran', window.inlineScriptRan === true);

  const seq = [];
  Promise.all([
    shell.listen('status', (s) => {
      document.getElementById('phase').textContent = 'phase: ' + s.phase;
      report('status_event', s);
    }),
    shell.listen('seq', (n) => {
      seq.push(n);
      if (n === 'end') report('seq', seq);
    }),
    shell.listen('navigate', (url) => { location.href = url; }),
    shell.listen('open', (url) => report('window_open', window.open(url) === null ? 'refused' : 'opened')),
    shell.listen('ping', () => report('pong', location.href)),
  ]).then(() => report('listening', true));

  if (navigator.mediaDevices && navigator.mediaDevices.getUserMedia) {
    navigator.mediaDevices.getUserMedia({ audio: true }).then(
      () => report('microphone', 'granted'),
      (e) => report('microphone', 'refused: ' + e.name));
  } else {
    report('microphone', 'refused: no media devices');
  }

  shell.invoke('get_status').then((s) => {
    document.getElementById('phase').textContent = 'phase: ' + s.phase;
    log('get_status: ' + s.phase);
    report('get_status', s);
  });
  shell.invoke('always_fails', { id: 'x' }).then(
    () => report('rejected', null),
    (e) => report('rejected', e));

  shell.invoke('test_config').then((config) => fetch('http://127.0.0.1:' + config.port + '/')).then(
    () => report('fetch', 'allowed'),
    (e) => report('fetch', 'refused: ' + e));
})();
