// The style sheet as the browser applies it: the status dot, dark buttons,
// hidden flex boxes, dictated text sizes, the column, the font files, and the
// space between paired buttons.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Rig, snapshot, entry } from './harness.mjs';

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const LIGHT = { ok: 'rgb(47, 125, 79)', live: 'rgb(214, 54, 31)', ink: 'rgb(27, 26, 23)', ink2: 'rgb(93, 90, 82)' };

// Computed values, with running transitions taken to their end.
function style(view, selector, ...props) {
  return view.page.evaluate(([sel, names]) => {
    for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
    const cs = getComputedStyle(document.querySelector(sel));
    return Object.fromEntries(names.map((n) => [n, cs[n]]));
  }, [selector, props]);
}

test('the status dot: colour and motion by phase, blocked, and with reduced motion', async () => {
  // [changes, colour, animation, duration, timing]
  const cases = [
    [{ phase: 'ready' }, LIGHT.ok, 'none'],
    [{ phase: 'recording' }, LIGHT.live, 'pulse', '1.1s', 'cubic-bezier(0.16, 1, 0.3, 1)'],
    [{ phase: 'hands_free' }, LIGHT.live, 'pulse', '1.1s'],
    [{ phase: 'transcribing' }, LIGHT.ink, 'pulse', '0.8s', 'linear'],
    [{ phase: 'loading' }, LIGHT.ink, 'pulse', '0.8s', 'linear'],
    [{ phase: 'downloading' }, LIGHT.ink, 'pulse', '0.8s'],
    [{ phase: 'no_model' }, LIGHT.ink2, 'none'],
    [{ phase: 'recording', hotkey_broken: true }, LIGHT.live, 'none'],
    [{ phase: 'ready', hotkey_broken: true }, LIGHT.live, 'none'],
  ];
  for (const reducedMotion of ['no-preference', 'reduce']) {
    const view = await rig.open({ reducedMotion });
    for (const [changes, colour, animation, duration, timing] of cases) {
      await view.status(snapshot('en', changes));
      const got = await style(view, '.dot', 'backgroundColor', 'animationName', 'animationDuration', 'animationTimingFunction');
      const what = reducedMotion + ' ' + JSON.stringify(changes);
      assert.equal(got.backgroundColor, colour, what);
      assert.equal(got.animationName, reducedMotion === 'reduce' ? 'none' : animation, what);
      if (reducedMotion !== 'reduce' && duration) assert.equal(got.animationDuration, duration, what);
      if (reducedMotion !== 'reduce' && timing) assert.equal(got.animationTimingFunction, timing, what);
    }
    await view.status(snapshot('en', { hotkey_capturing: true }));
    const hk = await style(view, '.hk-dot', 'animationName', 'backgroundColor');
    assert.equal(hk.animationName, reducedMotion === 'reduce' ? 'none' : 'hk-pulse');
    assert.equal(hk.backgroundColor, LIGHT.live);
    await view.close();
  }
});

test('the dark theme: page colours and each kind of button', async () => {
  const view = await rig.open({
    colorScheme: 'dark',
    status: snapshot('en', { hotkey_default: false, phase: 'no_model', model: { present: false, downloading: false, done: 0, total: 0, error: null } }),
    history: [entry('a')],
  });
  await view.click('#hist-clear');
  await view.click('#hist > li .h-btns button:last-child');
  const body = await style(view, 'body', 'backgroundColor', 'color');
  assert.deepEqual(body, { backgroundColor: 'rgb(22, 21, 18)', color: 'rgb(241, 237, 228)' });
  const yellow = { backgroundColor: 'rgb(242, 182, 48)', color: 'rgb(23, 21, 15)' };
  assert.deepEqual(await style(view, '#download', 'backgroundColor', 'color'), yellow);
  assert.deepEqual(await style(view, '#hk-save', 'backgroundColor', 'color'), yellow);
  assert.deepEqual(await style(view, '#hk-change', 'backgroundColor', 'borderTopColor', 'color'),
    { backgroundColor: 'rgba(0, 0, 0, 0)', borderTopColor: 'rgb(241, 237, 228)', color: 'rgb(241, 237, 228)' });
  assert.deepEqual(await style(view, '#hk-default', 'backgroundColor', 'borderTopStyle', 'color'),
    { backgroundColor: 'rgba(0, 0, 0, 0)', borderTopStyle: 'none', color: 'rgb(167, 162, 151)' });
  const red = { backgroundColor: 'rgb(255, 90, 60)', color: 'rgb(32, 31, 27)' };
  assert.deepEqual(await style(view, '#hist-clear-yes', 'backgroundColor', 'color'), red);
  await view.page.hover('#hist-clear-yes');
  assert.deepEqual(await style(view, '#hist-clear-yes', 'backgroundColor', 'color'), red, 'danger keeps red on hover');
  const rowButton = '#hist > li .h-btns button';
  assert.deepEqual(await style(view, rowButton, 'backgroundColor', 'textDecorationLine', 'color'),
    { backgroundColor: 'rgba(0, 0, 0, 0)', textDecorationLine: 'underline', color: 'rgb(241, 237, 228)' });
  await view.page.hover(rowButton);
  assert.equal((await style(view, rowButton, 'color')).color, 'rgb(255, 90, 60)');
  assert.deepEqual(await style(view, '#hist-undo-btn', 'backgroundColor', 'color'),
    { backgroundColor: 'rgba(0, 0, 0, 0)', color: 'rgb(22, 21, 18)' });
  await view.page.hover('#download');
  assert.equal((await style(view, '#download', 'backgroundColor')).backgroundColor, 'rgb(255, 201, 77)');
  await view.close();
});

test('hidden boxes take no space whatever their display rule', async () => {
  const view = await rig.open();
  for (const id of ['diag-note', 'hist-undo', 'hk-capture', 'mic-wrap', 'recovered', 'p-result']) {
    const got = await view.page.evaluate((i) => {
      const el = document.getElementById(i);
      return [getComputedStyle(el).display, el.getBoundingClientRect().height];
    }, id);
    assert.deepEqual(got, ['none', 0], id);
  }
  await view.status(snapshot('en', { diag_sending: true }));
  assert.equal((await style(view, '#diag-note', 'display')).display, 'flex');
  await view.close();
});

test('dictated text sizes follow the setting; nothing else changes size', async () => {
  const view = await rig.open({ history: [entry('a')] });
  const sizes = () => view.page.evaluate(() => ['#last-text', '#partial', '#hist .h-text', '#state-text', '.howto', 'h1']
    .map((s) => getComputedStyle(document.querySelector(s)).fontSize));
  assert.deepEqual(await sizes(), ['12px', '12px', '12px', '15px', '13px', '22px']);
  for (const [size, px] of [['small', '11px'], ['medium', '12px'], ['large', '15px'], ['xlarge', '18px'], ['odd', '12px']]) {
    await view.status(snapshot('en', { text_size: size }));
    assert.deepEqual(await sizes(), [px, px, px, '15px', '13px', '22px'], size);
  }
  await view.close();
});

test('the column is 560 px wide and centred, narrower windows lose the padding', async () => {
  for (const [width, want, left] of [[480, 436, 22], [604, 560, 22], [900, 560, 170]]) {
    const view = await rig.open({ width, history: [entry('a', { text: 'x'.repeat(400) })] });
    const box = await view.page.evaluate(() => {
      const r = document.querySelector('main').getBoundingClientRect();
      const text = document.querySelector('#hist .h-text');
      return [r.width, r.left, text.scrollWidth <= text.clientWidth, document.documentElement.scrollWidth];
    });
    assert.deepEqual(box, [want, left, true, width], String(width));
    await view.close();
  }
});

test('fonts: English fetches only the Latin file; Russian or Cyrillic text fetches both', async () => {
  const fonts = async (view) => {
    await view.page.evaluate(() => document.fonts.ready);
    return view.requests.filter((p) => p.startsWith('/fonts/')).sort();
  };
  const LATIN = '/fonts/golos-latin.woff2';
  const CYRILLIC = '/fonts/golos-cyrillic.woff2';
  let view = await rig.open({ status: snapshot('en') });
  assert.deepEqual(await fonts(view), [LATIN]);
  assert.equal(await view.page.evaluate(() => document.fonts.check('15px Golos')), true);
  await view.status(snapshot('ru'));
  assert.deepEqual(await fonts(view), [CYRILLIC, LATIN]);
  await view.close();
  view = await rig.open({ status: snapshot('en', { last_text: 'Привет' }) });
  assert.deepEqual(await fonts(view), [CYRILLIC, LATIN]);
  await view.close();
});

test('pairs of buttons stand as far apart as their row says, the delete-all confirmation too', async () => {
  const view = await rig.open({
    status: snapshot('en', {
      diag_ask: true, recovered: entry('r', { status: 'interrupted' }), problem_open: true, hotkey_default: false,
    }),
    history: [entry('a')],
  });
  await view.click('#hist-clear');
  // [first button, second button, space between them]
  const pairs = [
    ['#diag-ask-yes', '#diag-ask-no', 14],
    ['#recovered-retry', '#recovered-delete', 14],
    ['#hk-change', '#hk-default', 12],
    ['#p-send', '#p-cancel', 16],
    ['#hist-clear-yes', '#hist-clear-no', 14],
  ];
  for (const [first, second, gap] of pairs) {
    const got = await view.page.evaluate(([a, b]) => {
      const ra = document.querySelector(a).getBoundingClientRect();
      const rb = document.querySelector(b).getBoundingClientRect();
      return [Math.round(rb.left - ra.right), Math.round(Math.abs((ra.top + ra.bottom) / 2 - (rb.top + rb.bottom) / 2))];
    }, [first, second]);
    assert.deepEqual(got, [gap, 0], `${first} and ${second}`);
  }
  await view.close();
});
