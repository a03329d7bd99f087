// Times the page script's `render` in headless Chromium against the served
// page: a full status snapshot, and a render after a change of language,
// which also rebuilds 200 history rows. Prints the median and the 90th
// percentile of each, without and with the browser's style and layout pass.
//
// Run through the build: cmake --build build --target page_bench
import { Rig, snapshot, entry } from '../ui/tests/harness.mjs';

const RUNS = 300;

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(3)} ms, p90 ${at(0.9).toFixed(3)} ms (${s.length} runs)`;
}

const rig = await new Rig().start();
try {
  const history = Array.from({ length: 200 }, (_, i) => entry('e' + i, {
    status: ['ok', 'ok', 'ok', 'failed', 'cancelled'][i % 5],
    text: 'Dictated text number ' + i + ', long enough to wrap over one line in the narrow window.',
    error: i % 5 === 3 ? 'Cloud recognition failed.' : null,
    started_at: 1741786000 - i * 3600,
  }));
  const full = (lang, i) => snapshot(lang, {
    phase: i % 2 ? 'recording' : 'hands_free',
    partial: 'words so far ' + i,
    last_text: 'The last dictation ' + i,
    diag_note: { state: 'sent', id: 'R-' + i },
    update: { version: '0.2.0', installing: true, waiting: false, done: i * 1000, total: 1e6, error: null },
    recovered: entry('r', { status: 'interrupted' }),
    hotkey_problem: 'A problem with the key',
    model: { present: false, downloading: true, done: i * 1e6, total: 670576831, error: null },
  });
  const view = await rig.open({ history, fakeClock: false });
  const time = (event, payloads, layout) => view.page.evaluate(([ev, list, withLayout]) => {
    const out = [];
    for (const p of list) {
      const t0 = performance.now();
      window.__bridge.deliver(ev, p, (x) => x);
      if (withLayout) void document.body.offsetHeight;
      out.push(performance.now() - t0);
    }
    return out;
  }, [event, payloads, layout]);

  const same = Array.from({ length: RUNS }, (_, i) => full('en', i));
  const switching = Array.from({ length: RUNS / 3 }, (_, i) => full(i % 2 ? 'en' : 'ru', i));
  await time('status', same.slice(0, 30), true); // warm up
  const rows = await view.page.evaluate(() => document.querySelectorAll('#hist > li').length);
  if (rows !== 200) throw new Error('expected 200 rows, found ' + rows);
  console.log('render, full snapshot:                 ' + stats(await time('status', same, false)));
  console.log('render, full snapshot + layout:        ' + stats(await time('status', same, true)));
  console.log('render, new language, 200 rows:        ' + stats(await time('status', switching, false)));
  console.log('render, new language, 200 rows+layout: ' + stats(await time('status', switching, true)));
  await view.close();
} finally {
  await rig.stop();
}
