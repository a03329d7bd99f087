// The dictation key block (recording, verdicts, saving, key swallowing) and
// the preference controls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Rig, snapshot, strings } from './harness.mjs';

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const T = strings.en;
const capturing = (changes = {}) => snapshot('en', { hotkey_capturing: true, ...changes });
const shownOf = async (view) => {
  const out = [];
  for (const id of ['hk-acts', 'hk-default', 'hk-capture', 'hk-result', 'hk-problem', 'hk-new', 'hk-save', 'hk-other'])
    if (!(await view.hidden(id))) out.push(id);
  return out;
};

// [payload, key cap, reason, data-v, Save text or null, Pick another shown, focus]
const VERDICTS = [
  [{ text: 'Ctrl+F9', label: 'Ctrl+F9', verdict: 'ok', reason: null }, 'Ctrl+F9', '', 'ok', T.hotkey_save, false, 'hk-save'],
  [{ text: 'KeyQ', label: 'Q', verdict: 'confirm', reason: 'Q will stop typing in other apps while Amber Pelican runs.' },
    'Q', 'Q will stop typing in other apps while Amber Pelican runs.', 'confirm', T.hotkey_save_anyway, true, 'hk-save'],
  [{ text: 'Ctrl+KeyV', label: 'Ctrl+V', verdict: 'reject', reason: 'Ctrl+V is how the text is pasted: pick another key.' },
    'Ctrl+V', 'Ctrl+V is how the text is pasted: pick another key.', 'reject', null, true, 'hk-other'],
  [{ text: null, label: null, verdict: 'reject', reason: T.key_reject_esc }, null, T.key_reject_esc, 'reject', null, true, 'hk-other'],
];

test('recording a key: each verdict shows its row and takes the focus', async () => {
  for (const [payload, cap, reason, v, save, other, focus] of VERDICTS) {
    const what = payload.verdict + ' ' + payload.text;
    const view = await rig.open({ status: snapshot('en', { hotkey_problem: 'Held by another app', hotkey_default: false }) });
    assert.deepEqual(await shownOf(view), ['hk-acts', 'hk-default', 'hk-problem', 'hk-new', 'hk-save', 'hk-other'], what);
    await view.page.focus('#hk-change');
    await view.click('#hk-change');
    assert.deepEqual(await view.calls('hotkey_capture'), [{}]);
    assert.notEqual(await view.focusedId(), 'hk-change', 'Change gives up the focus');
    assert.equal(await view.hidden('hk-capture'), true, 'nothing changes before the host says so');
    await view.status(capturing({ hotkey_problem: 'Held by another app', hotkey_default: false }));
    assert.deepEqual((await shownOf(view)).slice(0, 3), ['hk-default', 'hk-capture', 'hk-new'], what);
    // The host sends the key, then the snapshot that ends the recording.
    await view.emit('hotkey-captured', payload);
    assert.equal(await view.hidden('hk-result'), true, what);
    await view.status(snapshot('en', { hotkey_problem: 'Held by another app', hotkey_default: false }));
    assert.equal(await view.hidden('hk-result'), false, what);
    assert.equal(await view.hidden('hk-acts'), true, what);
    assert.equal(await view.hidden('hk-problem'), false, what);
    assert.equal(await view.hidden('hk-new'), cap === null, what);
    if (cap !== null) assert.equal(await view.text('#hk-new'), cap, what);
    assert.equal(await view.text('#hk-reason'), reason, what);
    assert.equal(await view.attr('hk-reason', 'data-v'), v, what);
    assert.equal(await view.hidden('hk-save'), save === null, what);
    if (save !== null) assert.equal(await view.text('#hk-save'), save, what);
    assert.equal(await view.hidden('hk-other'), !other, what);
    assert.equal(await view.focusedId(), focus, what);
    assert.equal(await view.text('#hk-label'), 'AltGr', 'the key in force stays until saved');
    await view.close();
  }
});

test('saving, a refused save, both cancels, pick another and default', async () => {
  const view = await rig.open({ status: snapshot('en', { hotkey_default: false, hotkey_label: 'F9' }),
    plans: { hotkey_set: [{ reject: 'unknown key' }, { resolve: null }] } });
  const record = async (payload) => {
    await view.status(capturing({ hotkey_default: false }));
    await view.emit('hotkey-captured', payload);
    await view.status(snapshot('en', { hotkey_default: false }));
  };
  await record(VERDICTS[1][0]);
  await view.click('#hk-save');
  assert.deepEqual(await view.calls('hotkey_set'), [{ text: 'KeyQ' }]);
  assert.equal(await view.text('#hk-reason'), 'unknown key');
  assert.equal(await view.attr('hk-reason', 'data-v'), 'confirm');
  assert.equal(await view.hidden('hk-result'), false);
  await view.click('#hk-save');
  assert.equal((await view.calls('hotkey_set')).length, 2);
  assert.equal(await view.hidden('hk-result'), true, 'a successful save closes the row');
  assert.equal(await view.hidden('hk-acts'), false);

  // Cancel of the result row: resting at once, no command.
  await record(VERDICTS[0][0]);
  const before = (await view.names()).length;
  await view.click('#hk-cancel2');
  assert.equal((await view.names()).length, before);
  assert.equal(await view.hidden('hk-acts'), false);

  // Esc: no Save; a forced Save click sends nothing.
  await record(VERDICTS[3][0]);
  await view.page.dispatchEvent('#hk-save', 'click');
  await view.flush();
  assert.equal((await view.calls('hotkey_set')).length, 2);
  // Pick another starts a new recording and gives up the focus.
  assert.equal(await view.focusedId(), 'hk-other');
  await view.click('#hk-other');
  assert.deepEqual(await view.calls('hotkey_capture'), [{}]);
  assert.notEqual(await view.focusedId(), 'hk-other');
  await view.status(capturing({ hotkey_default: false }));
  assert.deepEqual((await shownOf(view)).slice(0, 2), ['hk-default', 'hk-capture']);
  // Cancel of the recording row waits for the host.
  await view.click('#hk-cancel');
  assert.deepEqual(await view.calls('hotkey_cancel'), [{}]);
  assert.equal(await view.hidden('hk-capture'), false);
  await view.status(snapshot('en', { hotkey_default: false }));
  assert.equal(await view.hidden('hk-acts'), false);
  assert.equal(await view.hidden('hk-result'), true);
  await view.click('#hk-default');
  assert.deepEqual(await view.calls('hotkey_reset'), [{}]);
  await view.status(snapshot('en', { hotkey_default: true }));
  assert.equal(await view.hidden('hk-default'), true);
  assert.equal(await view.text('#hk-label'), 'AltGr');
  await view.close();
});

test('while recording, keys reaching the window do nothing; leaving the page cancels', async () => {
  const view = await rig.open({ status: capturing() });
  await view.page.focus('#hk-cancel');
  for (const key of ['Enter', 'Space', 'Tab', 'Alt', 'Escape']) await view.page.keyboard.press(key);
  await view.flush();
  assert.equal(await view.focusedId(), 'hk-cancel', 'Tab moved nothing');
  assert.deepEqual(await view.calls('hotkey_cancel'), [], 'Enter and Space pressed nothing');
  const seen = await view.page.evaluate(() => {
    const got = [];
    document.addEventListener('keydown', (e) => got.push(e.key));
    const ev = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true });
    document.getElementById('hk-cancel').dispatchEvent(ev);
    return [got, ev.defaultPrevented];
  });
  assert.deepEqual(seen, [[], true]);
  await view.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  await view.flush();
  assert.deepEqual(await view.calls('hotkey_cancel'), [{}]);

  // Resting again: keys work, leaving sends nothing.
  await view.status(snapshot('en'));
  await view.page.focus('#hk-change');
  await view.page.keyboard.press('Tab');
  assert.notEqual(await view.focusedId(), 'hk-change');
  await view.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  await view.flush();
  assert.deepEqual(await view.calls('hotkey_cancel'), [{}]);
  await view.close();
});

test('the problem line: text, fatal mark, hidden while recording', async () => {
  const view = await rig.open({ status: snapshot('en', { hotkey_problem: 'Key <i>lost</i>', hotkey_broken: true }) });
  assert.equal(await view.hidden('hk-problem'), false);
  assert.equal(await view.text('#hk-problem'), 'Key <i>lost</i>');
  assert.equal(await view.attr('hk-problem', 'data-fatal'), '1');
  await view.status(capturing({ hotkey_problem: 'Key lost', hotkey_broken: true }));
  assert.equal(await view.hidden('hk-problem'), true);
  await view.status(snapshot('en', { hotkey_problem: 'Window in front', hotkey_broken: false }));
  assert.equal(await view.attr('hk-problem', 'data-fatal'), '0');
  await view.status(snapshot('en', { hotkey_problem: '' }));
  assert.equal(await view.hidden('hk-problem'), true);
  await view.close();
});

test('a language change with a recorded key keeps Save and the reason as recorded', async () => {
  const view = await rig.open({ status: capturing() });
  await view.emit('hotkey-captured', VERDICTS[1][0]);
  await view.status(snapshot('en'));
  await view.status(snapshot('ru'));
  assert.equal(await view.text('#hk-save'), T.hotkey_save_anyway);
  assert.equal(await view.text('#hk-reason'), VERDICTS[1][2]);
  assert.equal(await view.text('#hk-other'), strings.ru.hotkey_pick_other);
  await view.close();
});

test('preference controls send changes and show the host values outside the focus', async () => {
  const view = await rig.open({ status: snapshot('en', { autostart: false }) });
  assert.equal(await view.hidden('autostart-wrap'), false);
  assert.equal(await view.page.isChecked('#autostart'), false);
  await view.page.focus('#lang');
  await view.page.selectOption('#lang', 'ru');
  await view.page.focus('#sound-set');
  await view.page.selectOption('#sound-set', 'off');
  await view.page.focus('#text-size');
  await view.page.selectOption('#text-size', 'xlarge');
  await view.click('#autostart');
  assert.deepEqual(await view.calls('set_language'), [{ lang: 'ru' }]);
  assert.deepEqual(await view.calls('set_sound_set'), [{ set: 'off' }]);
  assert.deepEqual(await view.calls('set_text_size'), [{ size: 'xlarge' }]);
  assert.deepEqual(await view.calls('set_autostart'), [{ on: true }]);

  // Each control keeps the user's value while focused; the text size attribute follows the host.
  const values = () => view.page.evaluate(() => ['lang', 'sound-set', 'text-size'].map((id) => document.getElementById(id).value)
    .concat([document.getElementById('autostart').checked, document.documentElement.dataset.textSize]));
  const host = snapshot('en', { lang_choice: 'en', sound_set: 'bell', text_size: 'small', autostart: false });
  for (const [id, want] of [['lang', 'ru'], ['sound-set', 'off'], ['text-size', 'xlarge']]) {
    await view.page.evaluate(([i, w]) => { const el = document.getElementById(i); el.value = w; el.focus(); }, [id, want]);
    await view.status(host);
    const got = await values();
    assert.equal(got[['lang', 'sound-set', 'text-size'].indexOf(id)], want, id);
    assert.equal(got[4], 'small', 'data-text-size follows the snapshot');
  }
  await view.page.focus('#autostart');
  await view.page.evaluate(() => { document.getElementById('autostart').checked = true; });
  await view.status(host);
  assert.equal((await values())[3], true);
  await view.page.focus('#hk-change');
  for (const [autostart, checked] of [[true, true], [false, false], [null, false], [undefined, false]]) {
    await view.status({ ...host, autostart: autostart });
    assert.deepEqual(await values(), ['en', 'bell', 'small', checked, 'small']);
  }
  await view.status({ ...host, autostart_available: false });
  assert.equal(await view.hidden('autostart-wrap'), true);
  await view.close();
});
