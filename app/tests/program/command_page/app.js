// A page that calls the host's commands when the test asks for them (event
// "do": {tag, name, args}) and reports each outcome back through the
// test_report command, as the real page would see it.
(function () {
  'use strict';
  const shell = window.ravlen;
  const report = (what, value) => shell.invoke('test_report', { what: what, value: value });
  Promise.all([
    shell.listen('do', (call) => {
      shell.invoke(call.name, call.args).then(
        (value) => report(call.tag, { ok: true, value: value === undefined ? null : value }),
        (error) => report(call.tag, { ok: false, value: error }));
    }),
    shell.listen('status', (s) => {
      document.getElementById('last').textContent = s.strings.title_main + ' / ' + s.lang;
      report('status', { lang: s.lang, hotkey_text: s.hotkey_text });
    }),
  ]).then(() => report('listening', true));
})();
