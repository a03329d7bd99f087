// The history list, its actions, the undo bar, the interrupted-dictation
// notice, the retention choice and deleting everything.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Rig, snapshot, entry, strings, unix } from './harness.mjs';

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const rows = (view) => view.page.evaluate(() => [...document.querySelectorAll('#hist > li')].map((li) => ({
  id: li.dataset.id,
  meta: li.querySelector('.h-meta').textContent,
  status: li.querySelector('.h-status').textContent,
  s: li.querySelector('.h-status').dataset.s,
  text: li.querySelector('.h-text') ? li.querySelector('.h-text').textContent : null,
  err: li.querySelector('.h-err') ? li.querySelector('.h-err').textContent : null,
  buttons: [...li.querySelectorAll('.h-btns button')].map((b) => b.textContent + (b.disabled ? ' (off)' : '')),
  copyable: li.classList.contains('copyable'),
})));

const OLDER = unix('2025-03-01T18:40:00+01:00');

// [entry, status text key, line (and the error under an ok row's text), buttons, copyable]
const ROWS = [
  [entry('ok1'), 'history_ok', ['text', 'Text of ok1'], ['history_copy', 'history_play', 'history_retry', 'history_delete'], true],
  [entry('ok2', { text: '' }), 'history_ok', ['text', null], ['history_play', 'history_retry', 'history_delete'], false],
  [entry('ok3', { text: null, error: 'a note' }), 'history_ok', ['text', null, 'a note'], ['history_play', 'history_retry', 'history_delete'], false],
  // A dictation the host could not save: its text, the reason under it, and Copy.
  [entry('ok4', { error: 'could not be saved: disk full' }), 'history_ok', ['text', 'Text of ok4', 'could not be saved: disk full'],
    ['history_copy', 'history_play', 'history_retry', 'history_delete'], true],
  [entry('f1', { status: 'failed', text: null, error: 'Server said no' }), 'history_failed', ['err', 'Server said no'], ['history_play', 'history_retry', 'history_delete'], false],
  [entry('i1', { status: 'interrupted', text: null }), 'history_interrupted', [null, null], ['history_play', 'history_retry', 'history_delete'], false],
  [entry('r1', { status: 'recording', text: null }), 'history_recording', [null, null], ['history_play', 'history_retry (off)', 'history_delete (off)'], false],
  [entry('c1', { status: 'cancelled', text: null, error: '' }), 'history_cancelled', [null, null], ['history_delete'], false],
];

test('one row per entry, by status, in both languages', async () => {
  for (const lang of ['en', 'ru']) {
    const list = ROWS.map(([e]) => e);
    list.push(entry('old', { started_at: OLDER, duration_s: null }));
    const view = await rig.open({ status: snapshot(lang), history: list });
    const got = await rows(view);
    assert.deepEqual(got.map((r) => r.id), [...ROWS.map(([e]) => e.id), 'old'], 'the host order');
    const T = strings[lang];
    const unit = lang === 'ru' ? ' с' : ' s';
    ROWS.forEach(([e, key, [kind, line, under], buttons, copyable], i) => {
      const r = got[i];
      assert.equal(r.status, T[key], e.id);
      assert.equal(r.s, e.status, e.id);
      if (kind === 'text') assert.equal(r.text, line === null ? T.history_no_text : line, e.id);
      else assert.equal(r.text, null, e.id);
      assert.equal(r.err, kind === 'err' ? line : (under ?? null), e.id);
      assert.deepEqual(r.buttons, buttons.map((b) => T[b.split(' ')[0]] + (b.endsWith('(off)') ? ' (off)' : '')), e.id);
      assert.equal(r.copyable, copyable, e.id);
      const today = lang === 'en' ? /^09:05\sAM · 3\.3 s · / : /^09:05 · 3,3 с · /;
      assert.match(r.meta, today, e.id);
    });
    const old = got[got.length - 1].meta;
    if (lang === 'en') assert.match(old, /^Mar 1, 06:40\sPM · 0 s · /);
    else assert.match(old, /^1 мар\.?,? 18:40 · 0 с · /);
    assert.ok(old.includes('0' + unit));
    await view.close();
  }
});

test('copying from the button and from the row, and what does not copy', async () => {
  const view = await rig.open({ history: [entry('a'), entry('b')], plans: { history_copy: [{ resolve: null }] } });
  const copyB = '#hist > li[data-id="b"] .h-btns button';
  await view.click(copyB);
  assert.deepEqual(await view.calls('history_copy'), [{ id: 'b' }]);
  assert.equal(await view.text(copyB), strings.en.history_copied);
  assert.equal(await view.page.getAttribute(copyB, 'data-done'), '1');
  await view.page.clock.runFor(1499);
  assert.equal(await view.text(copyB), strings.en.history_copied);
  await view.page.clock.runFor(1);
  assert.equal(await view.text(copyB), strings.en.history_copy);
  assert.equal(await view.page.getAttribute(copyB, 'data-done'), null);

  // A click on the row copies; a click on another button or after selecting text does not.
  await view.click('#hist > li[data-id="a"] .h-meta');
  assert.deepEqual((await view.calls('history_copy')).map((c) => c.id), ['b', 'a']);
  await view.click('#hist > li[data-id="a"] .h-btns button:nth-child(2)');
  assert.deepEqual(await view.calls('history_play'), [{ id: 'a' }]);
  await view.page.evaluate(() => {
    const text = document.querySelector('#hist > li[data-id="a"] .h-text').firstChild;
    getSelection().setBaseAndExtent(text, 0, text, 4);
  });
  await view.page.dispatchEvent('#hist > li[data-id="a"] .h-text', 'click');
  await view.flush();
  assert.equal((await view.calls('history_copy')).length, 2);

  // A refused copy changes nothing.
  await view.page.clock.runFor(1500);
  await view.plan('history_copy', { reject: 'no text' });
  await view.page.evaluate(() => getSelection().removeAllRanges());
  await view.click('#hist > li[data-id="a"] .h-btns button');
  assert.equal(await view.text('#hist > li[data-id="a"] .h-btns button'), strings.en.history_copy);
  await view.close();
});

test('recognising again marks the row until the host names it, or until the command fails', async () => {
  const view = await rig.open({ history: [entry('a'), entry('b', { status: 'failed', text: null })],
    plans: { history_retry: [{ hold: true }] } });
  const retryB = '#hist > li[data-id="b"] .h-btns button:nth-child(2)';
  await view.click(retryB);
  let b = (await rows(view))[1];
  assert.equal(b.status, strings.en.history_working);
  assert.equal(b.s, 'working');
  assert.equal(b.buttons[1], strings.en.history_retry + ' (off)');
  await view.release('history_retry', { resolve: null });
  await view.emit('history', 'a');
  assert.equal((await rows(view))[1].s, 'working', 'another id only reloads');
  assert.equal((await view.calls('history_list')).length, 2);
  await view.emit('history', 'b');
  assert.equal((await rows(view))[1].s, 'failed');

  await view.plan('history_retry', { reject: 'no such dictation' });
  await view.click(retryB);
  assert.equal((await rows(view))[1].s, 'failed');
  // A load that no longer lists the id drops the mark.
  await view.plan('history_retry', { hold: true });
  await view.click(retryB);
  await view.plan('history_list', { resolve: [entry('a')] });
  await view.emit('history', null);
  await view.plan('history_list', { resolve: [entry('a'), entry('b', { status: 'failed', text: null })] });
  await view.emit('history', null);
  assert.equal((await rows(view))[1].s, 'failed');
  await view.close();
});

test('delete with one undo: the bar, its 5500 ms, the undo and a refused delete', async () => {
  const view = await rig.open({ history: [entry('a'), entry('b'), entry('c')] });
  const del = (id) => view.click(`#hist > li[data-id="${id}"] .h-btns button:last-child`);
  await del('a');
  assert.deepEqual(await view.calls('history_delete'), [{ id: 'a' }]);
  assert.equal(await view.hidden('hist-undo'), false);
  assert.equal((await rows(view)).length, 3, 'the row goes with the host\'s reload, not before');
  await view.page.clock.runFor(3000);
  await del('b');
  await view.page.clock.runFor(5499);
  assert.equal(await view.hidden('hist-undo'), false);
  await view.page.clock.runFor(1);
  assert.equal(await view.hidden('hist-undo'), true);
  await view.page.dispatchEvent('#hist-undo-btn', 'click');
  await view.flush();
  assert.deepEqual(await view.calls('history_undo'), [], 'nothing left to undo');

  await del('c');
  await del('a');
  await view.click('#hist-undo-btn');
  assert.deepEqual(await view.calls('history_undo'), [{ id: 'a' }]);
  assert.equal(await view.hidden('hist-undo'), true);

  // A refused delete closes its own bar, not a later one.
  await view.plan('history_delete', { hold: true });
  await del('b');
  await view.release('history_delete', { reject: 'bad id' });
  assert.equal(await view.hidden('hist-undo'), true);
  await view.plan('history_delete', { hold: true }, { resolve: null });
  await del('b');
  await del('c');
  await view.release('history_delete', { reject: 'bad id' });
  assert.equal(await view.hidden('hist-undo'), false);
  await view.click('#hist-undo-btn');
  assert.deepEqual((await view.calls('history_undo')).map((c) => c.id), ['a', 'c']);
  await view.close();
});

test('the interrupted-dictation notice', async () => {
  const recovered = entry('rec-1', { status: 'interrupted', duration_s: 2.5, text: null });
  const view = await rig.open({ status: snapshot('en', { recovered: recovered }), plans: { history_retry: [{ hold: true }] } });
  assert.equal(await view.hidden('recovered'), false);
  assert.equal(await view.text('#recovered-text'), strings.en.history_recovered.replace('{secs}', '3'));
  assert.equal(await view.attr('recovered', 'data-id'), 'rec-1');
  await view.click('#recovered-retry');
  await view.click('#recovered-delete');
  assert.deepEqual(await view.calls('history_retry'), [{ id: 'rec-1' }]);
  assert.deepEqual(await view.calls('history_delete'), [{ id: 'rec-1' }]);
  assert.equal(await view.hidden('hist-undo'), false);
  await view.status(snapshot('ru', { recovered: { ...recovered, duration_s: null } }));
  assert.equal(await view.text('#recovered-text'), strings.ru.history_recovered.replace('{secs}', '0'));
  await view.status(snapshot('en'));
  assert.equal(await view.hidden('recovered'), true);
  await view.close();
});

test('the retention choice: values from the host, null for forever, focus guard', async () => {
  const view = await rig.open({ status: snapshot('en', { history_days: null }) });
  const value = () => view.page.inputValue('#hist-days');
  assert.equal(await value(), '0');
  for (const [days, want] of [[0, '0'], [7, '7'], [1, '1'], [14, ''], [30, '30']]) {
    await view.status(snapshot('en', { history_days: days }));
    assert.equal(await value(), want, String(days));
  }
  await view.page.focus('#hist-days');
  await view.page.selectOption('#hist-days', '0');
  await view.page.selectOption('#hist-days', '7');
  await view.flush();
  assert.deepEqual(await view.calls('set_history_days'), [{ days: null }, { days: 7 }]);
  await view.status(snapshot('en', { history_days: 30 }));
  assert.equal(await value(), '7', 'the focused choice stays');
  await view.page.focus('#hk-change');
  await view.status(snapshot('en', { history_days: 30 }));
  assert.equal(await value(), '30');
  await view.close();
});

test('delete all: the count on the confirmation, across renders, and its end', async () => {
  const view = await rig.open({ history: [entry('a'), entry('b'), entry('c')],
    plans: { history_delete_all: [{ hold: true }] } });
  await view.click('#hist-clear');
  assert.equal(await view.hidden('hist-clear'), true);
  assert.equal(await view.hidden('hist-confirm'), false);
  assert.equal(await view.text('#hist-clear-yes'), 'Yes, delete 3');
  await view.status(snapshot('ru'));
  assert.equal(await view.text('#hist-clear-yes'), 'Да, удалить (3)');
  await view.click('#hist-clear-yes');
  await view.release('history_delete_all', { reject: 'disk' });
  assert.equal(await view.hidden('hist-confirm'), false, 'a failure leaves it open');
  await view.plan('history_delete_all', { resolve: 3 });
  await view.click('#hist-clear-yes');
  assert.equal(await view.hidden('hist-confirm'), true);
  assert.equal(await view.hidden('hist-clear'), false);
  await view.click('#hist-clear');
  await view.click('#hist-clear-no');
  assert.equal(await view.hidden('hist-confirm'), true);

  // The last entry gone by any means closes the confirmation and disables the button.
  await view.click('#hist-clear');
  await view.plan('history_list', { resolve: [] });
  await view.emit('history', null);
  assert.equal(await view.hidden('hist-confirm'), true);
  assert.equal(await view.hidden('hist-empty'), false);
  assert.equal(await view.page.isDisabled('#hist-clear'), true);
  await view.close();
});

test('a refused list shows the empty history', async () => {
  const view = await rig.open({ plans: { history_list: [{ reject: 'gone' }] } });
  assert.equal(await view.hidden('hist-empty'), false);
  assert.equal(await view.page.evaluate(() => document.getElementById('hist').children.length), 0);
  await view.close();
});
