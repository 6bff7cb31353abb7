// The buyer in a real browser: opens the buyer page of a precreated order in headless
// Chromium, presses its pay button and waits for the page that follows.
// Usage: node buyer_pays.mjs URL   (CHROMIUM overrides the browser, SCREENSHOT=FILE saves the result)
import { chromium } from 'playwright-core';

const url = process.argv[2];
if (!url) {
  console.error('usage: node buyer_pays.mjs URL');
  process.exit(2);
}
const timeout = 30000;

const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
// Chromium refuses to start as root with its sandbox on; only then is it turned off.
if (process.getuid && process.getuid() === 0) {
  args.push('--no-sandbox');
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args,
  timeout,
});
try {
  // The sandbox is a loopback test server whose certificate comes from its own CA, which
  // this fresh browser profile does not know; nothing but that server is visited.
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  page.setDefaultTimeout(timeout);
  const opened = await page.goto(url, { waitUntil: 'load' });
  if (!opened || !opened.ok()) {
    throw new Error(`buyer page answered ${opened ? opened.status() : 'nothing'}`);
  }
  const button = page.locator('form button[type=submit], form button:not([type]), form input[type=submit]').first();
  await button.waitFor({ state: 'visible' });
  const [answer] = await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), button.click()]);
  if (!answer || !answer.ok()) {
    throw new Error(`paying answered ${answer ? answer.status() : 'nothing'}`);
  }
  if (process.env.SCREENSHOT) {
    await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });
  }
  console.log(await page.locator('body').innerText());
  await context.close();
} finally {
  await browser.close();
}
