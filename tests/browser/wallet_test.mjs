// The embedded wallet in headless Chromium against a real one-validator node with a faucet:
// accounts, faucet, verified balance, transfers with receipts, tokens, staking refusals, a
// phone-sized screen, the whole flow over HTTPS on an address that is not this computer's, and
// no page errors. Saves a screenshot of each main screen at 1280x800 and 390x844 (into
// L1_SCREENSHOTS, else a folder that goes with the test) and prints the wallet's figures.
// node wallet_test.mjs L1_NODE MODULE_WASM SMOKE_WASM
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync, existsSync, openSync, closeSync } from 'node:fs';
import { X509Certificate, createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { createServer } from 'node:net';
import { WASI } from 'node:wasi';
import path from 'node:path';
import assert from 'node:assert/strict';

const SKIP = 77;
const CHROMIUM = process.env.L1_CHROMIUM || '/usr/bin/chromium';
const [nodeExe, moduleWasm, smokeWasm] = process.argv.slice(2);
let puppeteer;
let jsQR;
try {
  puppeteer = (await import('puppeteer-core')).default;
  jsQR = (await import('jsqr')).default;
} catch {
  console.log('SKIP: puppeteer-core or jsqr is not installed (scripts/setup.sh runs npm ci in tests/browser)');
  process.exit(SKIP);
}
if (!existsSync(CHROMIUM)) {
  console.log(`SKIP: no browser at ${CHROMIUM} (scripts/setup.sh installs chromium)`);
  process.exit(SKIP);
}

const work = mkdtempSync(path.join(tmpdir(), 'l1-wallet-test-'));
let node = null;
let browser = null;
function stopAll() {
  if (node && node.exitCode === null) node.kill('SIGKILL');
  node = null;
}
process.on('exit', () => {
  stopAll();
  rmSync(work, { recursive: true, force: true });
});
const watchdog = setTimeout(() => {
  console.error('FAIL: the browser test took more than 5 minutes');
  stopAll();
  process.exit(1);
}, 300000);

const freePort = () => new Promise((resolve, reject) => {
  const s = createServer();
  s.once('error', reject);
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the network: one validator, a faucet key named in the genesis, as run-local.sh makes it ----

const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const net = path.join(work, 'net');
execFileSync(nodeExe, ['new-network', '--out', net, '--validators', '1', '--addresses', base, '--name', 'Testnet',
  '--ticker', 'TST'], { stdio: 'ignore' });
const keys = execFileSync(nodeExe, ['keygen'], { encoding: 'utf8' });
const faucetSeed = /seed\s+([0-9a-f]{64})/.exec(keys)[1];
const faucetAddress = /address\s+([0-9a-f]{64})/.exec(keys)[1];
writeFileSync(path.join(net, 'node1', 'faucet-secret.hex'), faucetSeed, { mode: 0o600 });
const genesisPath = path.join(net, 'node1', 'genesis.json');
const genesis = readFileSync(genesisPath, 'utf8')
  .replace('"faucet_address": null', `"faucet_address": "${faucetAddress}"`)
  .replace('"allocations": [', `"allocations": [\n    [\n      "${faucetAddress}",\n      1000000000000\n    ],`);
writeFileSync(genesisPath, genesis);
const founderSeed = readFileSync(path.join(net, 'founder-seed.txt'), 'utf8').trim();
const validatorSeed = readFileSync(path.join(net, 'node1', 'validator-secret.hex'), 'utf8').trim();

// HTTPS beside plain HTTP: everything below but the HTTPS step goes over plain HTTP.
node = spawn(nodeExe, ['run', '--data', path.join(net, 'node1'), '--port', String(port), '--https'], {
  env: { ...process.env, L1_NO_BROWSER: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
let nodeLog = '';
node.stdout.on('data', (d) => { nodeLog += d; });
node.stderr.on('data', (d) => { nodeLog += d; });

async function get(p) {
  const r = await fetch(base + '/api/' + p);
  return { status: r.status, body: await r.json().catch(() => null) };
}
for (let i = 0; ; i++) {
  try {
    if ((await get('status')).status === 200 && /certificate SHA-256/.test(nodeLog)) break;
  } catch {
    // not listening yet
  }
  if (i > 100) throw new Error('the node did not start:\n' + nodeLog);
  await sleep(100);
}

// The certificate the node made, as a phone would check it (the fingerprint it printed) and as
// the browser is told to accept it for a name that maps to another loopback address.
const certificate = new X509Certificate(readFileSync(path.join(net, 'node1', 'tls-certificate.pem')));
assert.equal(/certificate SHA-256 ([0-9A-F:]+)\)/.exec(nodeLog)[1], certificate.fingerprint256);
const spki = createHash('sha256').update(certificate.publicKey.export({ type: 'spki', format: 'der' })).digest('base64');
const secureBase = `https://wallet.test:${port}`;

const shots = process.env.L1_SCREENSHOTS || path.join(work, 'screenshots');
mkdirSync(shots, { recursive: true });

// Routes other branches are still building answer 501; their parts of the test say so and skip.
const served = async (method, p, body) => {
  const r = await fetch(base + '/api/' + p, { method, body, headers: { 'Content-Type': 'application/json' } });
  return r.status !== 501;
};
const have = {
  faucet: await served('POST', 'faucet', '{}'),
  proof: await served('GET', 'proof/' + '00'.repeat(32)),
  query: await served('POST', 'query', '{}'),
  node: await served('GET', 'node'),
  history: await served('GET', `address/${'00'.repeat(32)}/transactions`),
};
const skipped = Object.entries(have).filter(([, v]) => !v).map(([k]) => k);

// The proof fixture of the module tests: an account signed by three of four validators.
function proofFixture() {
  const out = path.join(work, 'fixture.json');
  const fd = openSync(out, 'w');
  const quiet = openSync('/dev/null', 'w');
  const wasi = new WASI({ version: 'preview1', args: [], env: {}, stdout: fd, stderr: quiet });
  return WebAssembly.compile(readFileSync(smokeWasm)).then(async (m) => {
    wasi.start(await WebAssembly.instantiate(m, wasi.getImportObject()));
    closeSync(fd);
    closeSync(quiet);
    return JSON.parse(readFileSync(out, 'utf8'));
  });
}

// ---- the browser ----

const problems = [];
const refusedLoads = [];
let passed = 0;
async function step(name, fn) {
  const t0 = Date.now();
  await fn();
  passed++;
  console.log(`ok ${passed} - ${name} (${Date.now() - t0} ms)`);
}

try {
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: path.join(work, 'profile'),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--host-resolver-rules=MAP wallet.test 127.0.0.2', `--ignore-certificate-errors-spki-list=${spki}`],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const watch = (p) => {
    p.on('pageerror', (e) => problems.push('page error: ' + e.message));
    p.on('console', (m) => {
      if (m.type() !== 'error') return;
      // The browser's own note on an API answer with an error status: expected where the node refuses.
      if (/^Failed to load resource/.test(m.text())) refusedLoads.push(m.location().url || m.text());
      else problems.push('console error: ' + m.text());
    });
    p.on('dialog', (d) => d.accept());
  };
  watch(page);
  let pageBytes = 0;
  page.on('response', async (r) => {
    if (r.url().includes('/api/')) return;
    try {
      pageBytes += (await r.buffer()).length;
    } catch {
      // a redirect or an aborted load carries no body
    }
  });

  const text = (sel) => page.$eval(sel, (e) => e.textContent);
  const visible = (sel) => page.waitForSelector(sel, { visible: true, timeout: 30000 });
  const waitText = (sel, re, timeout = 60000) => page.waitForFunction(
    (s, src) => new RegExp(src).test(document.querySelector(s)?.textContent || ''), { timeout }, sel, re.source)
    .catch(async (e) => {
      throw new Error(`${sel} never matched ${re}: "${await text(sel).catch(() => '?')}" (${e.message})`);
    });
  // Focused first: the page fills a suggestion only into a field the user is not in.
  async function fill(sel, value) {
    await page.focus(sel);
    await page.$eval(sel, (e) => { e.value = ''; });
    await page.type(sel, value);
  }
  // The page may redraw the element between finding and clicking it: find it again.
  async function click(sel) {
    for (let attempt = 1; ; attempt++) {
      await visible(sel);
      try {
        await page.click(sel);
        return;
      } catch (e) {
        if (attempt >= 5 || !/detached|not clickable|no node found/i.test(e.message)) throw e;
      }
    }
  }
  async function tab(name) {
    await click(`nav button[data-tab="${name}"]`);
  }
  // Confirms the open confirmation screen and waits for its outcome.
  async function confirmAndWait() {
    await click('#confirm-send');
    await page.waitForFunction(() => !document.querySelector('#confirm-done').hidden, { timeout: 90000 });
    return { status: await text('#confirm-status'), error: await text('#confirm-error') };
  }
  async function doneBack() {
    await click('#confirm-done');
    await visible('#app');
  }
  async function accountAddress() {
    await tab('home');
    await waitText('#home-address', /^[0-9a-f]{64}$/);
    return text('#home-address');
  }
  // One screenshot of a main screen, and on a phone nothing wider than the screen.
  async function snap(p, name) {
    const { width } = p.viewport();
    await sleep(150);
    const wide = await p.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(wide <= 0 || width > 400, `${name} is ${wide} px wider than the screen`);
    await p.screenshot({ path: path.join(shots, `${width}-${name}.png`) });
  }

  let readyMs = 0;
  let hybridSigning = null;
  await step('the page loads and is ready', async () => {
    await page.goto(base + '/', { waitUntil: 'load' });
    await page.waitForFunction(() => window.l1Ready !== undefined, { timeout: 20000 });
    readyMs = await page.evaluate(() => window.l1Ready);
    await visible('#welcome');
    await snap(page, 'welcome');
    assert.match(await page.title(), /Testnet wallet/);
    const csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
    assert.match(csp, /script-src 'self' 'wasm-unsafe-eval'/);
  });

  await step('a password, then a single-key account whose seed is shown once', async () => {
    await fill('#welcome-password', 'correct horse battery');
    await fill('#welcome-password2', 'correct horse battery');
    await click('#welcome-form button');
    await visible('#add-account');
    await snap(page, 'add-account');
    await fill('#create-name', 'Alice');
    await click('#create-form button');
    await visible('#seed-show');
    await snap(page, 'seed-show');
    const seed = (await text('#seed-text')).replace(/\s/g, '');
    assert.match(seed, /^[0-9a-f]{64}$/);
    assert.equal(await page.$eval('#seed-done', (b) => b.disabled), true);
    await click('#seed-written');
    await click('#seed-done');
    await visible('#app');
    assert.equal(await text('#seed-text'), '');
    const stored = await page.evaluate(() => localStorage.getItem('l1.wallet.v1'));
    assert.ok(!stored.includes(seed), 'the seed is stored only encrypted');
  });
  const alice = await accountAddress();

  await step('the home card carries a QR code that reads back as the address', async () => {
    const image = await page.$eval('#home-qr', (c) => ({ w: c.width, h: c.height,
      px: Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data) }));
    const read = jsQR(Uint8ClampedArray.from(image.px), image.w, image.h);
    assert.ok(read, 'the QR code does not read');
    assert.equal(read.data.toLowerCase(), alice);
  });

  await step('the founder seed imports as a second account', async () => {
    await tab('accounts');
    await click('#add-open');
    await fill('#import-name', 'Founder');
    await fill('#import-seed', founderSeed.toUpperCase().replace(/(.{16})/g, '$1 '));
    await click('#import-form button');
    await visible('#app');
    await waitText('#home-balance', /^\d/);
  });
  const founder = await accountAddress();

  const use = async (name) => {
    // A click that lands while the list is being drawn again is tried once more.
    for (let attempt = 1; ; attempt++) {
      try {
        await useOnce(name, attempt < 3 ? 15000 : 60000);
        return;
      } catch (e) {
        if (attempt >= 3) throw e;
      }
    }
  };
  const useOnce = async (name, timeout) => {
    await tab('accounts');
    // Found and clicked in one go, tried again until the button is there: the
    // list may be drawn late or redrawn between two steps on a slow machine.
    const found = await page.waitForFunction((n) => {
      const li = [...document.querySelectorAll('#account-list li')].find((e) => e.textContent.startsWith(n));
      if (!li) return false;
      const b = [...li.querySelectorAll('button')].find((e) => e.textContent === 'Use');
      if (!b) return document.querySelector('#home-name')?.textContent === n ? 'current' : false;
      b.click();
      // Read before any answer can arrive: the last account's figures must be gone at once.
      return [document.querySelector('#home-balance').textContent, document.querySelector('#home-verified').textContent];
    }, { timeout: 60000 }, name);
    const switched = await found.jsonValue();
    // Switching never shows the last account's figures under the new name.
    if (Array.isArray(switched)) assert.deepEqual(switched, ['–', '']);
    await tab('home');
    await waitText('#home-name', new RegExp('^' + name + '$'), timeout);
  };

  if (have.faucet) {
    await step('the faucet sends test coins', async () => {
      await use('Alice');
      await visible('#faucet');
      await click('#faucet');
      await waitText('#faucet-result', /Test coins received/, 60000);
      await waitText('#home-balance', /^100$/);
    });
  } else {
    await step('the founder funds the new account (no faucet on this build)', async () => {
      await use('Founder');
      await tab('send');
      await fill('#send-to', alice);
      await fill('#send-amount', '100');
      await click('#send-form button[type="submit"]');
      await visible('#confirm');
      const r = await confirmAndWait();
      assert.match(r.status, /Done in block \d+/, r.error);
      await doneBack();
    });
  }

  await step('an unknown amount text is refused with the chain\'s message', async () => {
    await use('Alice');
    await tab('send');
    await fill('#send-to', founder);
    await fill('#send-amount', '1.1234567');
    await click('#send-form button[type="submit"]');
    await waitText('#send-error', /Amount must be a number with at most 6 decimals/);
    for (const [typed, said] of [['', /Enter an amount/], ['-1', /cannot be negative/]]) {
      await fill('#send-amount', typed);
      await click('#send-form button[type="submit"]');
      await waitText('#send-error', said);
    }
    await fill('#send-to', 'nope');
    await fill('#send-amount', '1');
    await click('#send-form button[type="submit"]');
    await waitText('#send-error', /Address must be 64 hex characters/);
  });

  await step('a hybrid account is created', async () => {
    await tab('accounts');
    await click('#add-open');
    await fill('#create-name', 'Bob');
    await click('#create-hybrid');
    await click('#create-form button');
    await visible('#seed-show');
    await click('#seed-written');
    await click('#seed-done');
    await waitText('#home-schemes', /SLH-DSA/);
  });
  const bob = await accountAddress();

  await step('a transfer with its confirmation and receipt', async () => {
    await use('Alice');
    await tab('send');
    await fill('#send-to', bob);
    await fill('#send-amount', '12.5');
    await click('#send-form button[type="submit"]');
    await visible('#confirm');
    const facts = await text('#confirm-facts');
    for (const want of ['From', 'To', bob, 'Amount', '12.5 TST', 'Fee', 'Total', 'Nonce', 'Signed by', 'ML-DSA-65']) {
      assert.ok(facts.includes(want), `${want} in ${facts}`);
    }
    await snap(page, 'confirm');
    const r = await confirmAndWait();
    assert.match(r.status, /Done in block \d+/, r.error);
    await doneBack();
    await use('Bob');
    await waitText('#home-balance', /^12\.5$/);
    // History: the block, its time, what moved and between whom, the fee and the id.
    await waitText('#history', /Transfer 12\.5 TST from Alice/);
    const line = await page.$eval('#history li', (e) => e.textContent);
    assert.match(line, /^#\d+ · .*\d.* · Transfer 12\.5 TST from Alice · fee [\d.,]+ TST · id [0-9a-f]{8}…[0-9a-f]{6}$/);
    assert.doesNotMatch(await text('#history'), /  /);
  });

  if (have.proof) {
    await step('the balance is verified against the signed state root', async () => {
      await waitText('#home-verified', /verified at height \d+/);
    });
  } else {
    await step('without the proof route the balance shows as unverified, with the node\'s reason', async () => {
      await waitText('#home-verified', /Unverified: This node does not serve this request yet/);
    });
  }

  await step('the hybrid account signs with both keys', async () => {
    await tab('send');
    await fill('#send-to', alice);
    await fill('#send-amount', '1');
    await click('#send-form button[type="submit"]');
    await visible('#confirm');
    assert.match(await text('#confirm-facts'), /ML-DSA-65 \+ SLH-DSA-SHA2-128s/);
    const r = await confirmAndWait();
    assert.match(r.status, /Done in block \d+/, r.error);
    // Signed in the worker: the longest pause between two frames meanwhile, for the figures.
    hybridSigning = await page.evaluate(() => ({ sign: window.l1SignMs, gap: window.l1SignFrameGapMs }));
    await doneBack();
  });

  await step('more than the balance is refused before signing; Max leaves the fee', async () => {
    await tab('send');
    await fill('#send-to', alice);
    await fill('#send-amount', '1000');
    await click('#send-form button[type="submit"]');
    await waitText('#send-error', /but only [\d,.]+ TST is available/);
    await fill('#send-amount', '');
    await click('#send-max');
    await page.waitForFunction(() => /^\d/.test(document.querySelector('#send-amount').value));
    const max = Number(await page.$eval('#send-amount', (e) => e.value));
    const available = Number((await text('#send-available')).replace(/,/g, ''));
    assert.ok(max > 0 && max < available, `${max} of ${available}`);
  });

  let token = null;
  await step('a token is created from token.elf', async () => {
    await use('Alice');
    await tab('tokens');
    await fill('#token-name', 'Gold');
    await fill('#token-symbol', 'GLD');
    await fill('#token-supply', '1000');
    await click('#token-create-form button');
    await visible('#confirm');
    assert.match(await text('#confirm-facts'), /token\.elf/);
    const r = await confirmAndWait();
    assert.match(r.status, /Done in block \d+\. New contract [0-9a-f]{64}/, r.error);
    token = /New contract ([0-9a-f]{64})/.exec(r.status)[1];
    await doneBack();
  });

  if (have.query) {
    await step('the token shows its balance and moves', async () => {
      await tab('tokens');
      await waitText('#token-list', /1,000 GLD/);
      await click('#token-list li button');
      await fill('#token-to', bob);
      await fill('#token-amount', '250');
      await click('#token-transfer-form button[type="submit"]');
      await visible('#confirm');
      const r = await confirmAndWait();
      assert.match(r.status, /Done in block/, r.error);
      await doneBack();
      await tab('tokens');
      await waitText('#token-list', /750 GLD/);
    });

    await step('a token that calls itself like the coin is marked so, with its contract shown', async () => {
      await fill('#token-name', 'Test net');
      await fill('#token-symbol', 'T5T');
      await fill('#token-supply', '5');
      await click('#token-create-form button');
      await visible('#confirm');
      const r = await confirmAndWait();
      const fake = /New contract ([0-9a-f]{64})/.exec(r.status)[1];
      await doneBack();
      await tab('tokens');
      await page.waitForFunction((c) => document.querySelector(`#token-list li[data-contract="${c}"] .warning`), {}, fake);
      const rows = await page.$$eval('#token-list li', (lis) => lis.map((li) => [li.dataset.contract, li.textContent]));
      for (const [contract, row] of rows) {
        assert.ok(row.includes('Contract ' + contract), row);
        assert.equal(/Not TST/.test(row), contract === fake, row);
      }
    });
  } else {
    await step('without queries the token list says why', async () => {
      await tab('tokens');
      await waitText('#token-list', new RegExp(token.slice(0, 8) + '.*This node does not serve this request yet'));
    });
  }

  await step('staking from the founder: the node\'s answers and refusals', async () => {
    await use('Founder');
    await tab('staking');
    if (have.node) {
      await waitText('#node-info', /validating/);
      await fill('#stake-amount', '10');
      await click('#stake-form button');
      await visible('#confirm');
      const r = await confirmAndWait();
      assert.match(r.status, /Done in block/, r.error);
      await doneBack();
      await tab('staking');
    } else {
      await waitText('#node-error', /This node does not serve this request yet/);
    }
    // What the chain would refuse is refused before anything is signed.
    const { default: init, openAccount, hexToBytes } = await import('../../wallet/pkg/l1_wasm.js');
    await init(readFileSync(moduleWasm));
    const validator = openAccount(hexToBytes(validatorSeed), false).address;
    for (const [who, address, press, said] of [
      ['Founder', validator, '#unstake-button', /the last validator cannot leave/],
      ['Founder', validator, '#rejoin-button', /validating already/],
      ['Founder', 'ab'.repeat(32), '#unstake-button', /no validator with that address/],
      ['Alice', validator, '#unstake-button', /belongs to another account \(Founder\)/],
      ['Alice', validator, '#rejoin-button', /belongs to another account/],
    ]) {
      await use(who);
      await tab('staking');
      // The tab fills in this node's validator once it has asked the node: not into the typing.
      if (have.node) await waitText('#node-info', /validating/);
      await fill('#unstake-validator', address);
      await page.$eval('#unstake-error', (e) => { e.textContent = ''; });
      await click(press);
      await waitText('#unstake-error', said);
      assert.equal(await page.$eval('#confirm', (e) => e.hidden), true);
    }
    if (have.node) {
      await fill('#stake-amount', '10');
      await click('#stake-form button');
      await waitText('#stake-error', /belongs to another account \(Founder\)/);
    }
  });

  await step('an account is removed, the wallet locks and unlocks', async () => {
    await tab('accounts');
    await click('#add-open');
    await fill('#create-name', 'Temp');
    await click('#create-form button');
    await click('#seed-written');
    await click('#seed-done');
    await tab('accounts');
    // The tab redraws once the refresh under way ends.
    await page.waitForFunction(() => document.querySelectorAll('#account-list li').length === 4);
    await page.evaluate(() => [...document.querySelectorAll('#account-list li')]
      .find((e) => e.textContent.startsWith('Temp')).querySelector('button.danger').click());
    await page.waitForFunction(() => document.querySelectorAll('#account-list li').length === 3);
    // A seed is shown again only to whoever types the password.
    const seedOf = async (password) => {
      await page.evaluate(() => [...document.querySelectorAll('#account-list li')].find((e) => e.textContent.startsWith('Alice'))
        .querySelector('button.link:not(.danger)').click());
      await fill('#seed-ask-password', password);
      await click('#seed-ask button[type="submit"]');
    };
    await seedOf('not it at all');
    await waitText('#seed-ask-error', /Wrong password/);
    await seedOf('correct horse battery');
    await visible('#seed-show');
    assert.match((await text('#seed-text')).replace(/\s/g, ''), /^[0-9a-f]{64}$/);
    await click('#seed-written');
    await click('#seed-done');
    await visible('#app');
    await click('#lock-now');
    await visible('#locked');
    await fill('#unlock-password', 'wrong password');
    await click('#unlock-form button');
    await waitText('#notice', /Wrong password/);
    // The poll every 2 seconds leaves the user's notice alone.
    await sleep(2500);
    assert.match(await text('#notice'), /Wrong password/);
    assert.equal(await page.$eval('#notice', (e) => e.hidden), false);
    await fill('#unlock-password', 'correct horse battery');
    await click('#unlock-form button');
    await visible('#app');
    await page.waitForFunction(() => document.querySelector('#notice').hidden);
    // A reload opens the account last used, not the first.
    await use('Bob');
    await page.reload({ waitUntil: 'load' });
    await visible('#locked');
    await snap(page, 'locked');
    await fill('#unlock-password', 'correct horse battery');
    await click('#unlock-form button');
    await waitText('#home-name', /^Bob$/);
  });

  await step('two tabs: an account made in each stays in both', async () => {
    const other = await browser.newPage();
    watch(other);
    await other.goto(base + '/', { waitUntil: 'load' });
    await other.waitForSelector('#locked', { visible: true });
    await other.type('#unlock-password', 'correct horse battery');
    await other.click('#unlock-form button');
    await other.waitForSelector('#app', { visible: true });
    // A tab in the background does not draw frames: work in the one in front.
    const create = async (p, name) => {
      await p.bringToFront();
      await p.click('nav button[data-tab="accounts"]');
      await p.waitForSelector('#add-open', { visible: true });
      await p.click('#add-open');
      await p.waitForSelector('#create-name', { visible: true });
      await p.$eval('#create-name', (e, n) => { e.value = n; }, name);
      await p.click('#create-form button');
      await p.waitForSelector('#seed-written', { visible: true });
      await p.click('#seed-written');
      await p.click('#seed-done');
      await p.waitForSelector('#app', { visible: true });
    };
    await create(other, 'Carol');
    await create(page, 'Dave');
    const names = (p) => p.evaluate(() => [...document.querySelectorAll('#account-list li')].map((e) => e.textContent.split(' · ')[0]));
    for (const p of [page, other]) {
      await p.bringToFront();
      await p.click('nav button[data-tab="accounts"]');
      await p.waitForFunction(() => ['Carol', 'Dave'].every((n) => document.querySelector('#account-list').textContent.includes(n)),
        { timeout: 10000, polling: 100 }).catch(async () => assert.fail(`accounts shown: ${await names(p)}`));
    }
    // The next account form starts fresh: "Two keys" was ticked for Bob only.
    assert.equal(await page.$eval('#create-hybrid', (e) => e.checked), false);
    await other.close();
    await page.bringToFront();
    await tab('home');
  });

  await step('a page on a non-secure address says what to do instead', async () => {
    const plain = await browser.newPage();
    await plain.evaluateOnNewDocument(() => Object.defineProperty(window, 'isSecureContext', { get: () => false }));
    await plain.setViewport({ width: 1280, height: 800 });
    await plain.goto(base + '/', { waitUntil: 'load' });
    await plain.waitForSelector('#insecure', { visible: true });
    const said = await plain.$eval('#insecure-text', (e) => e.textContent);
    assert.match(said, new RegExp(`http://localhost:${port}`));
    await snap(plain, 'insecure');
    await plain.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await snap(plain, 'insecure');
    await plain.close();
  });

  await step('the main screens at 1280x800', async () => {
    await use('Alice');  // the account with tokens, one of them a look-alike
    for (const t of ['home', 'send', 'tokens', 'staking', 'network', 'accounts']) {
      await tab(t);
      await snap(page, t);
    }
  });

  await step('the dashboard follows the chain every 2 seconds', async () => {
    await tab('network');
    await waitText('#dash', /Height\d+/);
    const h0 = Number(/Height(\d+)/.exec(await text('#dash'))[1]);
    // One more transfer makes one more block; the dashboard shows it without a reload.
    await fetch(base + '/api/status');
    await use('Alice');
    await tab('send');
    await fill('#send-to', founder);
    await fill('#send-amount', '0.5');
    await click('#send-form button[type="submit"]');
    await visible('#confirm');
    await confirmAndWait();
    await doneBack();
    await tab('network');
    await page.waitForFunction((h) => Number(/Height(\d+)/.exec(document.querySelector('#dash').textContent)?.[1]) > h,
      { timeout: 20000 }, h0);
  });

  // A fresh browser profile of its own for each: its own vault, nothing shared with the tabs above.
  async function freshPage(url, viewport) {
    const context = await browser.createBrowserContext();
    const p = await context.newPage();
    watch(p);
    await p.setViewport(viewport);
    await p.goto(url, { waitUntil: 'load' });
    return p;
  }
  const phoneSize = { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

  await step('a phone-sized screen: every screen, nothing wider than the screen; Back on the first account screen', async () => {
    const phone = await freshPage(base + '/', phoneSize);
    const press = async (sel) => {
      await phone.waitForSelector(sel, { visible: true });
      await phone.click(sel);
    };
    const type = async (sel, value) => {
      await phone.waitForSelector(sel, { visible: true });
      await phone.$eval(sel, (e) => { e.value = ''; });
      await phone.type(sel, value);
    };
    const setPassword = async () => {
      await type('#welcome-password', 'correct horse battery');
      await type('#welcome-password2', 'correct horse battery');
      await press('#welcome-form button');
      await phone.waitForSelector('#add-account', { visible: true });
    };
    await phone.waitForSelector('#welcome', { visible: true });
    await snap(phone, 'welcome');
    await setPassword();
    await snap(phone, 'add-account');
    // Back from the first account screen goes back to choosing the password.
    await press('#add-cancel');
    await phone.waitForSelector('#welcome', { visible: true });
    assert.equal(await phone.evaluate(() => localStorage.getItem('l1.wallet.v1')), null);
    await setPassword();
    await type('#create-name', 'Phone');
    await press('#create-form button');
    await phone.waitForSelector('#seed-show', { visible: true });
    await snap(phone, 'seed-show');
    await press('#seed-written');
    await press('#seed-done');
    await press('nav button[data-tab="accounts"]');
    await press('#add-open');
    await type('#import-name', 'Founder');
    await type('#import-seed', founderSeed);
    await press('#import-form button');
    await phone.waitForSelector('#app', { visible: true });
    await phone.waitForFunction(() => /^\d/.test(document.querySelector('#home-balance').textContent));
    for (const t of ['home', 'send', 'tokens', 'staking', 'network', 'accounts']) {
      await press(`nav button[data-tab="${t}"]`);
      await snap(phone, t);
    }
    // The confirmation names the whole 64-character address in a sentence.
    await press('nav button[data-tab="send"]');
    await type('#send-to', alice);
    await type('#send-amount', '0.1');
    await press('#send-form button[type="submit"]');
    await phone.waitForSelector('#confirm', { visible: true });
    await snap(phone, 'confirm');
    await press('#confirm-cancel');
    await press('#lock-now');
    await phone.waitForSelector('#locked', { visible: true });
    await snap(phone, 'locked');
    await phone.browserContext().close();
  });

  await step('over HTTPS on an address that is not this computer\'s: a secure page, the whole flow', async () => {
    const secure = await freshPage(secureBase + '/', phoneSize);
    const answer = await fetch(base + '/index.html');
    assert.match(answer.headers.get('content-security-policy'), /frame-ancestors 'none'/);
    assert.equal(answer.headers.get('x-content-type-options'), 'nosniff');
    const where = await secure.evaluate(() => [window.isSecureContext, !!(crypto && crypto.subtle), location.origin]);
    assert.deepEqual(where, [true, true, secureBase]);
    const type = async (sel, value) => {
      await secure.waitForSelector(sel, { visible: true });
      await secure.type(sel, value);
    };
    await type('#welcome-password', 'correct horse battery');
    await type('#welcome-password2', 'correct horse battery');
    await secure.click('#welcome-form button');
    await type('#create-name', 'Phone');
    await secure.click('#create-form button');
    await secure.waitForSelector('#seed-written', { visible: true });
    await secure.click('#seed-written');
    await secure.click('#seed-done');
    await secure.waitForSelector('#faucet', { visible: true });
    await secure.click('#faucet');
    await secure.waitForFunction(() => /Test coins received/.test(document.querySelector('#faucet-result').textContent),
      { timeout: 60000 });
    await secure.click('nav button[data-tab="send"]');
    await type('#send-to', alice);
    await type('#send-amount', '2');
    await secure.click('#send-form button[type="submit"]');
    await secure.waitForSelector('#confirm-send', { visible: true });
    await secure.click('#confirm-send');
    await secure.waitForFunction(() => !document.querySelector('#confirm-done').hidden, { timeout: 90000 });
    const done = await secure.$eval('#confirm-status', (e) => e.textContent);
    assert.match(done, /Done in block \d+/, await secure.$eval('#confirm-error', (e) => e.textContent));
    await secure.browserContext().close();
  });

  // ---- figures, measured in this browser ----
  const fixture = await proofFixture();
  const figures = await page.evaluate(async (fx) => {
    const l1 = await import('./pkg/l1_wasm.js');
    const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
    const time = (fn, n) => {
      const xs = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        fn();
        xs.push(performance.now() - t0);
      }
      return median(xs);
    };
    const seed = new Uint8Array(32).fill(5);
    const single = l1.openAccount(seed, false);
    const hybrid = l1.openAccount(seed, true);
    l1.setTransfer(hybrid.address, '1');
    const out = {
      sign_single_ms: time(() => l1.sign(single.handle, 1, 0n, 3500n, false), 21),
      sign_hybrid_ms: time(() => l1.sign(hybrid.handle, 1, 0n, 12000n, false), 5),
      proof_check_ms: time(() => l1.checkProof(fx.address, fx.chain_id, fx), 21),
    };
    l1.closeAccount(single.handle);
    l1.closeAccount(hybrid.handle);
    return out;
  }, fixture);
  const moduleBytes = readFileSync(moduleWasm).length;
  // The page's weight: every site file a visit loads, as served.
  let siteBytes = 0;
  for (const file of ['', 'style.css', 'config.js', 'app.js', 'signer.js', 'qr.js', 'pkg/l1_wasm.js', 'pkg/l1_wasm_bg.wasm']) {
    siteBytes += (await (await fetch(`${base}/${file}`)).arrayBuffer()).byteLength;
  }
  const tokenBytes = (await (await fetch(`${base}/token.elf`)).arrayBuffer()).byteLength;

  await step('the page logged no errors', async () => {
    assert.deepEqual(problems, []);
    for (const url of refusedLoads) assert.match(url, /\/api\//, 'only API refusals fail to load');
  });

  console.log(`figures: module ${moduleBytes} bytes; ${pageBytes} bytes of site files loaded by the main tab over the run; one visit loads ${siteBytes} bytes ` +
    `(+ token.elf ${tokenBytes} when a token is made); ready ${readyMs.toFixed(0)} ms; ` +
    `sign single ${figures.sign_single_ms.toFixed(2)} ms; sign hybrid ${figures.sign_hybrid_ms.toFixed(0)} ms; ` +
    `proof check (4 validators) ${figures.proof_check_ms.toFixed(2)} ms`);
  if (hybridSigning) {
    console.log(`figures: hybrid signing in the worker ${hybridSigning.sign.toFixed(0)} ms, longest frame meanwhile ` +
      `${hybridSigning.gap.toFixed(1)} ms`);
  }
  console.log(`screenshots in ${shots}`);
  if (skipped.length) console.log(`not served by this build, so skipped: ${skipped.join(', ')}`);
  console.log(`${passed} passed, 0 failed`);
} catch (e) {
  console.error('FAIL:', e.stack || e);
  if (problems.length) console.error('page problems:', problems);
  console.error('node output:\n' + nodeLog.slice(-3000));
  process.exitCode = 1;
} finally {
  clearTimeout(watchdog);
  if (browser) await browser.close().catch(() => {});
  stopAll();
}
