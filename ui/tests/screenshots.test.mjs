// Pictures of each view of the page, in both languages and both themes,
// for people to look at (written into the build folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { renameSync, writeFileSync } from 'node:fs';
import { Rig, snapshot, entry, unix, screenshotDir } from './harness.mjs';

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const history = (lang) => [
  entry('e1', { text: lang === 'ru' ? 'Созвон перенесли на четверг, в десять.' : 'The call moved to Thursday at ten.' }),
  entry('e2', { status: 'failed', text: null, error: lang === 'ru' ? 'Облачное распознавание не удалось.' : 'Cloud recognition failed.' }),
  entry('e3', { status: 'ok', text: '', started_at: unix('2025-03-10T17:20:00+01:00') }),
  entry('e4', { status: 'cancelled', text: null, duration_s: 0.4, started_at: unix('2025-03-09T08:00:00+01:00') }),
];

// name -> [snapshot changes, what to do after the page settled]
const VIEWS = {
  ready: [{ last_text: 'Hello from Amber Pelican.' }, null],
  'no-model': [{ phase: 'no_model', backend: null, model: { present: false, downloading: false, done: 0, total: 0, error: null }, diag_ask: true }, null],
  downloading: [{ phase: 'downloading', backend: null, model: { present: false, downloading: true, done: 335544320, total: 670576831, error: null } }, null],
  recording: [{ phase: 'hands_free', partial: 'So far the words come in one by one', limit_warn: true }, null],
  'key-capture': [{ hotkey_capturing: true, hotkey_default: false }, null],
  'key-recorded': [{ hotkey_default: false }, async (view, lang) => {
    await view.status(snapshot(lang, { hotkey_capturing: true }));
    await view.emit('hotkey-captured', { text: 'KeyQ', label: 'Q', verdict: 'confirm', reason: 'Q will stop typing in other apps while Amber Pelican runs.' });
    await view.status(snapshot(lang, { hotkey_default: false }));
  }],
  notices: [{
    last_error: 'The microphone did not open', mic_settings: true, hotkey_problem: 'Another program already uses this key combination', hotkey_broken: true,
    update: { version: '0.2.0', installing: false, waiting: false, done: 0, total: 0, error: 'signature check failed' },
    recovered: entry('r', { status: 'interrupted', duration_s: 12.4 }), diag_note: { state: 'sent', id: 'R-2025-0042' },
  }, null],
  problem: [{ problem_open: true, account: { email: 'me@example.org', me: null }, problem_note: { state: 'failed', id: null, email: 'me@example.org' } }, null],
  settings: [{ cloud_offered: true, engine: 'cloud', backend: 'cloud', cloud_ready: true, text_size: 'large' }, async (view) => {
    await view.click('#hist-clear');
    await view.click('#hist > li .h-btns button:last-child');
  }],
};

test('screenshots of every view, en and ru, light and dark', async () => {
  const dir = screenshotDir();
  for (const [name, [changes, act]] of Object.entries(VIEWS)) {
    for (const lang of ['en', 'ru']) {
      for (const colorScheme of ['light', 'dark']) {
        const view = await rig.open({ status: snapshot(lang, changes), history: history(lang), colorScheme });
        if (act) await act(view, lang);
        await view.page.evaluate(() => document.fonts.ready);
        await view.page.evaluate(() => document.activeElement.blur());
        const file = path.join(dir, `${name}-${lang}-${colorScheme}.png`);
        const png = await view.page.screenshot({ fullPage: name === 'settings', animations: 'disabled' });
        assert.ok(png.length > 1000, file);
        // Another test run on the same build folder may be writing the same picture.
        writeFileSync(`${file}.${process.pid}`, png);
        renameSync(`${file}.${process.pid}`, file);
        await view.close();
      }
    }
  }
});
