// Accessibility: every control has a name, Tab walks the page in reading
// order, and the page works from the keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Rig, snapshot, entry, strings } from './harness.mjs';

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const busy = (lang) => snapshot(lang, {
  hotkey_default: false, cloud_offered: true, engine: 'cloud', diag_ask: true, mic_settings: true, last_error: 'x',
  update: { version: '0.2.0', installing: false, waiting: false, done: 0, total: 0, error: null },
  recovered: entry('r', { status: 'interrupted' }), problem_open: true,
});

test('every control has an accessible name and sections are labelled', async () => {
  for (const lang of ['en', 'ru']) {
    const view = await rig.open({ status: busy(lang), history: [entry('a'), entry('b', { status: 'failed', text: null })] });
    await view.status(snapshot(lang, { ...busy(lang), diag_note: { state: 'sent', id: 'R1' } }));
    const tree = await view.page.locator('body').ariaSnapshot();
    const unnamed = tree.split('\n').filter((l) => /^\s*- (button|combobox|checkbox|textbox|region|progressbar)\s*(:|$|\[)/.test(l));
    assert.deepEqual(unnamed, [], lang);
    const T = strings[lang];
    for (const [role, name] of [['combobox', T.language], ['combobox', T.sounds], ['checkbox', T.autostart],
      ['checkbox', T.diag_auto], ['textbox', T.problem_email], ['textbox', T.problem_text], ['region', T.history],
      ['region', T.problem_title], ['button', T.hotkey_change], ['combobox', T.engine]]) {
      assert.equal(await view.page.getByRole(role, { name, exact: true }).count(), 1, `${lang} ${role} ${name}`);
    }
    await view.close();
  }
});

test('Tab visits the visible controls in reading order', async () => {
  const view = await rig.open({ status: snapshot('en', { hotkey_default: false }), history: [entry('a')] });
  const want = await view.page.evaluate(() => [...document.querySelectorAll('button, select, input, textarea')]
    .filter((el) => el.checkVisibility() && !el.disabled)
    .map((el) => el.id || el.textContent));
  const got = [];
  await view.page.evaluate(() => document.activeElement.blur());
  for (let i = 0; i < want.length; i++) {
    await view.page.keyboard.press('Tab');
    got.push(await view.page.evaluate(() => document.activeElement.id || document.activeElement.textContent));
  }
  assert.deepEqual(got, want);
  assert.deepEqual(want.slice(0, 2), ['hk-change', 'hk-default']);
  await view.close();
});

test('the keyboard alone records a key, deletes history with its confirmation and ticks a box', async () => {
  const view = await rig.open({ history: [entry('a'), entry('b')], plans: { history_delete_all: [{ resolve: 2 }] } });
  await view.page.focus('#hk-change');
  await view.page.keyboard.press('Enter');
  await view.flush();
  assert.deepEqual(await view.calls('hotkey_capture'), [{}]);
  await view.status(snapshot('en', { hotkey_capturing: true }));
  await view.emit('hotkey-captured', { text: 'F8', label: 'F8', verdict: 'ok', reason: null });
  await view.status(snapshot('en'));
  assert.equal(await view.focusedId(), 'hk-save');
  await view.page.keyboard.press('Space');
  await view.flush();
  assert.deepEqual(await view.calls('hotkey_set'), [{ text: 'F8' }]);

  await view.page.focus('#hist-clear');
  await view.page.keyboard.press('Enter');
  await view.flush();
  await view.page.keyboard.press('Tab');
  assert.equal(await view.focusedId(), 'hist-clear-yes');
  await view.page.keyboard.press('Enter');
  await view.flush();
  assert.deepEqual(await view.calls('history_delete_all'), [{}]);
  assert.equal(await view.hidden('hist-confirm'), true);

  await view.page.focus('#diag-auto');
  await view.page.keyboard.press('Space');
  await view.flush();
  assert.deepEqual(await view.calls('set_diag_auto'), [{ on: true }]);
  await view.page.focus('#sound-set');
  await view.page.keyboard.press('ArrowDown');
  await view.flush();
  assert.deepEqual(await view.calls('set_sound_set'), [{ set: 'soft-click' }]);
  await view.close();
});
