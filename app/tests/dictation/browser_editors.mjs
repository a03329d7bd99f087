// A Chromium window for the desktop tests: a page with a rich-text editor (a
// contenteditable element, as mail and chat pages have), a textarea and a
// password field, shown on the test's X server with its accessibility tree
// on the test's bus. It answers one line per request line on standard input:
//   (start)     -> "ready"
//   focus <id>  -> "focused <id>" once the element has the keyboard focus,
//                  or "not-focused"
//   quit        -> closes the browser, "closed", and ends (so does the end of
//                  its input)
// RAVLEN_PLAYWRIGHT names playwright-core, RAVLEN_CHROMIUM the browser.
import { createRequire } from 'node:module';
import readline from 'node:readline';

const require = createRequire(import.meta.url);
const { chromium } = require(process.env.RAVLEN_PLAYWRIGHT);

const browser = await chromium.launch({
  executablePath: process.env.RAVLEN_CHROMIUM,
  headless: false,
  // Chromium puts a page's elements into the accessibility tree only when
  // asked to; the password store keeps it from asking a keyring.
  args: ['--no-sandbox', '--force-renderer-accessibility', '--password-store=basic'],
  env: { ...process.env, ACCESSIBILITY_ENABLED: '1' },
});
const page = await browser.newPage();
await page.setContent(`<!doctype html><title>Editors</title>
<div id="editor" contenteditable="true" style="min-height: 3em">Dear team,</div>
<textarea id="textarea"></textarea>
<input id="password" type="password">`);
await page.bringToFront();
console.log('ready');

async function focus(id) {
  await page.focus(`#${id}`);
  try {
    await page.waitForFunction((id) => document.hasFocus() && document.activeElement.id === id, id,
                               { timeout: 10000 });
    return `focused ${id}`;
  } catch {
    return 'not-focused';
  }
}

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  if (line.startsWith('focus ')) {
    console.log(await focus(line.slice(6)));
  } else if (line === 'quit') {
    break;
  } else {
    console.log('unknown');
  }
}
await browser.close();
console.log('closed');
process.exit(0);
