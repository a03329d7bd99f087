// Status rendering: the status line, the state box, the model section, the
// text lookup, the focus guard and the status area's commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Rig, snapshot, entry, strings } from './harness.mjs';

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

// [changes, status-line key, data-phase, data-blocked]
const PHASES = [
  [{ phase: 'recording', esc_hint: true, limit_warn: true }, 'esc_again', 'recording', '0'],
  [{ phase: 'hands_free', limit_warn: true }, 'limit_soon', 'hands_free', '0'],
  [{ phase: 'ready', esc_hint: true }, 'tray_ready', 'ready', '0'],
  [{ phase: 'ready', hotkey_broken: true }, 'window_hotkey_failed', 'ready', '1'],
  [{ phase: 'no_model', hotkey_broken: true }, 'tray_no_model', 'no_model', '1'],
  [{ phase: 'downloading', hotkey_broken: true, cloud_ready: true }, 'window_hotkey_failed', 'ready', '1'],
  [{ phase: 'recording', hotkey_broken: true }, 'tray_recording', 'recording', '1'],
  [{ phase: 'loading', cloud_ready: true }, 'tray_ready', 'ready', '0'],
  [{ phase: 'no_model' }, 'tray_no_model', 'no_model', '0'],
  [{ phase: 'downloading' }, 'tray_no_model', 'downloading', '0'],
  [{ phase: 'loading' }, 'model_loading', 'loading', '0'],
  [{ phase: 'ready' }, 'tray_ready', 'ready', '0'],
  [{ phase: 'recording' }, 'tray_recording', 'recording', '0'],
  [{ phase: 'hands_free' }, 'tray_handsfree', 'hands_free', '0'],
  [{ phase: 'transcribing' }, 'tray_transcribing', 'transcribing', '0'],
  [{ phase: 'transcribing', cloud_ready: true }, 'tray_transcribing', 'transcribing', '0'],
  [{ phase: 'sleeping' }, 'tray_ready', 'sleeping', '0'],
];

test('the status line and state box follow the phase rules in both languages', async () => {
  for (const lang of ['en', 'ru']) {
    const view = await rig.open({ status: snapshot(lang) });
    const label = snapshot(lang).hotkey_label;
    for (const [changes, key, phase, blocked] of PHASES) {
      await view.status(snapshot(lang, changes));
      const what = `${lang} ${JSON.stringify(changes)}`;
      assert.equal(await view.text('#state-text'), strings[lang][key].split('{key}').join(label), what);
      assert.equal(await view.attr('state', 'data-phase'), phase, what);
      assert.equal(await view.attr('state', 'data-blocked'), blocked, what);
    }
    await view.close();
  }
});

// [model, progress text, percentage]
const PROGRESS = [
  [{ done: 0, total: 0 }, '0% · 0 / 0 MB', '0'],
  [{ done: 524288, total: 670576831 }, '0% · 1 / 640 MB', '0'],
  [{ done: 335544320, total: 670576831 }, '50% · 320 / 640 MB', '50'],
  [{ done: 670576831, total: 670576831 }, '100% · 640 / 640 MB', '100'],
];

test('the model section: download progress, retry and error lines', async () => {
  const view = await rig.open({ status: snapshot('en', { phase: 'no_model', model: { present: false, downloading: false, done: 0, total: 0, error: null } }) });
  const shown = async () => {
    const out = [];
    for (const id of ['model-ready', 'model-loading', 'model-missing', 'model-progress', 'model-error'])
      if (!(await view.hidden(id))) out.push(id);
    return out;
  };
  assert.deepEqual(await shown(), ['model-missing']);
  assert.equal(await view.text('#download'), strings.en.model_download);
  await view.click('#download');
  assert.deepEqual(await view.calls('start_download'), [{}]);

  for (const [m, text, pct] of PROGRESS) {
    await view.status(snapshot('en', { phase: 'downloading', model: { present: false, downloading: true, error: null, ...m } }));
    assert.deepEqual(await shown(), ['model-progress']);
    assert.equal(await view.text('#progress-text'), text);
    assert.equal(await view.attr('bar', 'aria-valuenow'), pct);
    assert.equal(await view.page.evaluate(() => document.getElementById('bar-fill').style.width), pct + '%');
  }
  // A failed download: the missing block, "Try again" and the host's words; a new download hides the words.
  const failed = { present: false, downloading: false, done: 10, total: 670576831, error: 'No internet <b>now</b>' };
  await view.status(snapshot('en', { phase: 'no_model', model: failed }));
  assert.deepEqual(await shown(), ['model-missing', 'model-error']);
  assert.equal(await view.text('#download'), strings.en.model_retry);
  assert.equal(await view.text('#model-error'), 'No internet <b>now</b>');
  assert.equal(await view.text('#progress-text'), '100% · 640 / 640 MB', 'the bar keeps its last values');
  await view.status(snapshot('en', { phase: 'downloading', model: { ...failed, downloading: true } }));
  assert.deepEqual(await shown(), ['model-progress']);
  // Loading with the cloud ready: the line says ready, the section still says loading.
  await view.status(snapshot('en', { phase: 'loading', cloud_ready: true, model: { ...failed, error: null, present: true } }));
  assert.deepEqual(await shown(), ['model-loading']);
  await view.status(snapshot('en', { phase: 'ready' }));
  assert.deepEqual(await shown(), ['model-ready']);
  await view.close();
});

test('text lookup: {key}, counts, named placeholders and missing keys', async () => {
  const custom = {
    ...strings.en,
    history_clear_yes: 'Delete {n} of {n}',
    about_version: 'V{version} {other} {key}',
    how_to: '',
  };
  delete custom.prefs;
  const view = await rig.open({ status: snapshot('en', { strings: custom, version: '$& 1.{n}' }) });
  assert.equal(await view.text('#hist-clear-yes'), 'Delete 0 of {n}');
  assert.equal(await view.text('#about-version'), 'V$& 1.{n} {other} AltGr');
  assert.equal(await view.text('.howto'), 'how_to', 'an empty text shows the key');
  assert.equal(await view.text('#h-prefs'), 'prefs', 'a missing key shows itself');
  await view.status(snapshot('en', { hotkey_label: '' }));
  assert.equal(await view.text('.howto'), strings.en.how_to, 'an empty label leaves {key}');
  assert.match(await view.text('.howto'), /\{key\}/);
  await view.close();
});

test('live text, last dictation, error line, microphone button, engine kicker and block', async () => {
  const view = await rig.open();
  assert.equal(await view.hidden('partial'), true);
  assert.equal(await view.hidden('engine-wrap'), true, 'hidden unless the cloud is offered');
  assert.equal(await view.text('#backend'), strings.en.engine_local);
  await view.status(snapshot('en', {
    partial: 'so far', last_text: 'the last', last_error: 'Mic gone', mic_settings: true, backend: 'cloud',
    cloud_offered: true, engine: 'cloud',
  }));
  assert.equal(await view.text('#partial'), 'so far');
  assert.equal(await view.hidden('last-wrap'), false);
  assert.equal(await view.text('#last-text'), 'the last');
  assert.equal(await view.text('#last-error'), 'Error: Mic gone');
  assert.equal(await view.hidden('mic-wrap'), false);
  assert.equal(await view.text('#backend'), strings.en.engine_cloud);
  assert.equal(await view.hidden('engine-wrap'), false);
  assert.equal(await view.page.inputValue('#engine'), 'cloud');
  assert.equal(await view.text('#engine-note'), strings.en.engine_cloud_note);
  await view.click('#mic-settings');
  assert.deepEqual(await view.calls('open_mic_settings'), [{}]);
  await view.page.selectOption('#engine', 'local');
  await view.flush();
  assert.deepEqual(await view.calls('set_engine'), [{ engine: 'local' }]);

  // Focus guard: the select keeps the user's choice while it has the focus.
  await view.page.focus('#engine');
  await view.page.evaluate(() => { document.getElementById('engine').value = 'local'; });
  await view.status(snapshot('en', { cloud_offered: true, engine: 'cloud', backend: null, partial: '' }));
  assert.equal(await view.page.inputValue('#engine'), 'local');
  assert.equal(await view.text('#backend'), '');
  assert.equal(await view.hidden('partial'), true);
  await view.page.focus('#hk-change');
  await view.status(snapshot('en', { cloud_offered: true, engine: 'cloud', last_error: null }));
  assert.equal(await view.page.inputValue('#engine'), 'cloud');
  assert.equal(await view.hidden('last-error'), true);
  await view.close();
});

test('a language change re-translates and rebuilds the list; the same language keeps the rows', async () => {
  const view = await rig.open({ history: [entry('a'), entry('b', { duration_s: 2 })] });
  const mark = () => view.page.evaluate(() => { document.querySelector('#hist li').dataset.seen = '1'; });
  const seen = () => view.page.evaluate(() => document.querySelector('#hist li').dataset.seen === '1');
  await mark();
  await view.status(snapshot('en', { phase: 'recording' }));
  assert.equal(await seen(), true);
  await view.status(snapshot('ru'));
  assert.equal(await seen(), false);
  assert.equal(await view.text('#hist li .h-status'), strings.ru.history_ok);
  assert.match(await view.text('#hist li .h-meta'), /3,3 с/);
  assert.equal(await view.text('#h-hist'), strings.ru.history);
  await view.close();
});

test('window focus refreshes the account only when there is one; failures are dropped', async () => {
  const view = await rig.open({ plans: { account_refresh: [{ reject: 'net_error' }] } });
  await view.page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
  await view.flush();
  assert.deepEqual(await view.calls('account_refresh'), []);
  await view.status(snapshot('en', { account: { email: 'a@b.cd', me: null } }));
  await view.page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
  await view.page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
  await view.flush();
  assert.deepEqual(await view.calls('account_refresh'), [{}, {}]);
  await view.close();
});

test('a refused get_status renders nothing until the first status event', async () => {
  const view = await rig.open({ plans: { get_status: [{ reject: 'boom' }] }, wait: false });
  await view.page.waitForFunction(() => window.__bridge.names().includes('history_list'));
  await view.flush();
  assert.equal(await view.attr('state', 'data-phase'), null);
  assert.equal(await view.text('#state-text'), '');
  await view.status(snapshot('en'));
  assert.equal(await view.text('#state-text'), 'Ready: hold AltGr and speak');
  await view.close();
});
