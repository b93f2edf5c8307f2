// The "verified" mark in headless Chromium behind a small proxy that lies: the page must show
// "✓ verified" only when the proxy passes the honest node through. The lies: another chain with
// the same chain id, a wrong validator set, an old height, a fake receipt and a fake token
// balance. The honest chain changes its validator set twice first, so the page follows it.
// node lying_node_test.mjs L1_NODE MODULE_WASM
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { createServer as createTcp } from 'node:net';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import assert from 'node:assert/strict';

const SKIP = 77;
const CHROMIUM = process.env.L1_CHROMIUM || '/usr/bin/chromium';
const [nodeExe, moduleWasm] = process.argv.slice(2);
let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch {
  console.log('SKIP: puppeteer-core is not installed (scripts/setup.sh runs npm ci in tests/browser)');
  process.exit(SKIP);
}
if (!existsSync(CHROMIUM)) {
  console.log(`SKIP: no browser at ${CHROMIUM} (scripts/setup.sh installs chromium)`);
  process.exit(SKIP);
}

const here = path.dirname(fileURLToPath(import.meta.url));
const l1 = await import(path.join(here, '../../wallet/pkg/l1_wasm.js'));
await l1.default(readFileSync(moduleWasm));

const work = mkdtempSync(path.join(tmpdir(), 'l1-lying-node-'));
const nodes = [];
const proxies = [];
let browser = null;
function stopAll() {
  for (const n of nodes) if (n.exitCode === null) n.kill('SIGKILL');
  for (const p of proxies) p.close();
}
process.on('exit', () => {
  stopAll();
  rmSync(work, { recursive: true, force: true });
});
const watchdog = setTimeout(() => {
  console.error('FAIL: the lying-node test took more than 3 minutes');
  stopAll();
  process.exit(1);
}, 180000);

const freePort = () => new Promise((resolve, reject) => {
  const s = createTcp();
  s.once('error', reject);
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let log = '';

// A one-validator network in its own folder; `chainId` replaces the one it drew.
async function network(name, faucet, chainId) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const out = path.join(work, name);
  execFileSync(nodeExe, ['new-network', '--out', out, '--validators', '1', '--addresses', base, '--name', 'Testnet',
    '--ticker', 'TST'], { stdio: 'ignore' });
  const genesisPath = path.join(out, 'node1', 'genesis.json');
  let genesis = readFileSync(genesisPath, 'utf8');
  if (chainId !== undefined) genesis = genesis.replace(/"chain_id": \d+/, `"chain_id": ${chainId}`);
  if (faucet) {
    const keys = execFileSync(nodeExe, ['keygen'], { encoding: 'utf8' });
    writeFileSync(path.join(out, 'node1', 'faucet-secret.hex'), /seed\s+([0-9a-f]{64})/.exec(keys)[1], { mode: 0o600 });
    const address = /address\s+([0-9a-f]{64})/.exec(keys)[1];
    genesis = genesis.replace('"faucet_address": null', `"faucet_address": "${address}"`)
      .replace('"allocations": [', `"allocations": [\n    [\n      "${address}",\n      1000000000000\n    ],`);
  }
  writeFileSync(genesisPath, genesis);
  const child = spawn(nodeExe, ['run', '--data', path.join(out, 'node1'), '--port', String(port)], {
    env: { ...process.env, L1_NO_BROWSER: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  nodes.push(child);
  const get = async (p) => (await fetch(base + '/api/' + p)).json();
  for (let i = 0; ; i++) {
    try {
      const status = await get('status');
      const founder = readFileSync(path.join(out, 'founder-seed.txt'), 'utf8').trim();
      return { base, get, chainId: status.chain_id, founder };
    } catch {
      if (i > 100) throw new Error('a node did not start:\n' + log);
      await sleep(100);
    }
  }
}

const post = async (base, p, body, type = 'application/json') => {
  const r = await fetch(base + '/api/' + p, { method: 'POST', body, headers: { 'Content-Type': type } });
  return { status: r.status, body: await r.json().catch(() => null) };
};

async function waitHeight(net, height) {
  for (let i = 0; i < 300; i++) {
    if ((await net.get('status')).height >= height) return;
    await sleep(100);
  }
  throw new Error(`no block ${height}:\n` + log);
}

// The founder signs one action (set by `prepare`) with the module and waits for its block.
async function founderSends(net, prepare) {
  const seed = Uint8Array.from(net.founder.match(/../g), (h) => parseInt(h, 16));
  const account = l1.openAccount(seed, false);
  const info = await net.get('account/' + account.address);
  await prepare(account.address);
  const reveal = info.next_keys === 0;
  const q = l1.quote(account.handle, reveal, 1n, 5000n);
  const signed = l1.sign(account.handle, net.chainId, info.next_nonce, BigInt(q.max_fee_units), reveal);
  l1.closeAccount(account.handle);
  const sent = await post(net.base, 'tx', signed.bytes, 'application/octet-stream');
  assert.equal(sent.status, 200, JSON.stringify(sent.body));
  for (let i = 0; i < 300; i++) {
    const r = await net.get('receipt/' + signed.id);
    if (r.found) return r;
    await sleep(100);
  }
  throw new Error('the transaction was not included:\n' + log);
}

// The founder tops up the node's validator: the set's power changes after that block.
const topUp = (net, amount) => founderSends(net, async (address) => {
  const node = await net.get('node');
  const { proof } = await net.get('node/stake-proof/' + address);
  l1.setStake(node.validator_policy, amount, proof);
});
const selfTransfer = (net) => founderSends(net, async (address) => { l1.setTransfer(address, '1'); });

// A block on the honest chain: the faucet pays a fresh address.
let faucetCount = 0;
async function faucetBlock(net) {
  const to = (++faucetCount).toString(16).padStart(64, 'a');
  const before = (await net.get('status')).height;
  const r = await post(net.base, 'faucet', JSON.stringify({ address: to }));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  await waitHeight(net, before + 1);
}

// ---- the proxy: one port per way of answering ----

const TOKEN = 'cd'.repeat(32);
function tokenRecord() {
  const r = new Uint8Array(140);
  r[70] = 0x40; r[71] = 0x42; r[72] = 0x0f;  // supply 1,000,000 (unused by the page's list)
  const name = new TextEncoder().encode('Gold');
  const symbol = new TextEncoder().encode('GLD');
  r[126] = name.length;
  r.set(name, 127);
  r[127 + name.length] = symbol.length;
  r.set(symbol, 128 + name.length);
  return Buffer.from(r).toString('hex');
}

async function proxy(lie, honest, other, genesisHash) {
  const port = await freePort();
  const stale = new Map();  // address -> the first proof answer seen
  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const url = req.url;
    const reply = (status, type, data) => {
      res.writeHead(status, { 'Content-Type': type });
      res.end(data);
    };
    const json = (value) => reply(200, 'application/json', JSON.stringify(value));
    const forward = async (target) => {
      const r = await fetch(target + url, { method: req.method, body: req.method === 'GET' ? undefined : body,
        headers: { 'Content-Type': req.headers['content-type'] || 'application/octet-stream' } });
      return { status: r.status, type: r.headers.get('content-type') || 'application/octet-stream',
        data: Buffer.from(await r.arrayBuffer()) };
    };
    try {
      // The operator's fingerprint of the honest network, for every lie.
      if (url.startsWith('/config.js') && lie !== 'honest') {
        return reply(200, 'text/javascript', `window.L1_NODE_URL = "";\nwindow.L1_GENESIS_HASH = "${genesisHash}";\n`);
      }
      let target = honest;
      if (lie === 'other-chain' && url.startsWith('/api/')) target = other;
      if (lie === 'wrong-set' && url.startsWith('/api/proof/')) target = other;
      if (lie === 'old-height' && url.startsWith('/api/proof/')) {
        const key = url;
        if (!stale.has(key)) stale.set(key, await forward(honest));
        const s = stale.get(key);
        return reply(s.status, s.type, s.data);
      }
      if (lie === 'fake-receipt' && url === '/api/tx') return json({ id: 'ab'.repeat(32) });
      if (lie === 'fake-receipt' && url.startsWith('/api/receipt/')) {
        return json({ found: true, ok: true, height: 1, gas_used: 0, message: '', output: '', events: [], created: null });
      }
      if (lie === 'fake-token' && url === '/api/query') {
        const input = JSON.parse(body.toString()).input;
        const output = input === '07' ? tokenRecord() : '00e1f50500000000';  // 100,000,000 tokens
        return json({ ok: true, output, message: '', gas_used: 1, events: [], created: null });
      }
      const r = await forward(target);
      if (lie === 'other-chain' && url.startsWith('/api/light/changes/')) {
        // Claims the trusted network's name for the other chain's genesis.
        const answer = JSON.parse(r.data.toString());
        answer.genesis_hash = genesisHash;
        return json(answer);
      }
      return reply(r.status, r.type, r.data);
    } catch (e) {
      reply(502, 'application/json', JSON.stringify({ error: 'proxy: ' + e.message }));
    }
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  proxies.push(server);
  return `http://127.0.0.1:${port}`;
}

const problems = [];
let passed = 0;
async function step(name, fn) {
  const t0 = Date.now();
  await fn();
  passed++;
  console.log(`ok ${passed} - ${name} (${Date.now() - t0} ms)`);
}

try {
  const honest = await network('honest', true);
  const other = await network('other', false, honest.chainId);
  assert.equal(other.chainId, honest.chainId);

  let genesisHash = '';
  await step('the honest chain changes its validator set twice; the other one makes blocks', async () => {
    await faucetBlock(honest);
    await topUp(honest, '1');
    await topUp(honest, '2');
    const changes = await honest.get('light/changes/0');
    assert.equal(changes.changes.length, 2);
    genesisHash = changes.genesis_hash;
    assert.notEqual((await other.get('light/changes/0')).genesis_hash, genesisHash);
    // Above the honest chain's last change, so only its signatures can give it away.
    for (let i = 0; i < 4; i++) await selfTransfer(other);
  });

  const lies = ['honest', 'other-chain', 'wrong-set', 'old-height', 'fake-receipt', 'fake-token'];
  const urls = {};
  for (const lie of lies) urls[lie] = await proxy(lie, honest.base, other.base, genesisHash);
  // The old-height proxy keeps the proof it sees first; the chain then moves on.
  const founderAddress = l1.openAccount(Uint8Array.from(honest.founder.match(/../g), (h) => parseInt(h, 16)), false).address;
  assert.equal((await (await fetch(`${urls['old-height']}/api/proof/${founderAddress}`)).json()).header.length > 0, true);
  for (let i = 0; i < 5; i++) await faucetBlock(honest);

  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: path.join(work, 'profile'),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });

  // A fresh page on the proxy with the founder's account imported; answers the page.
  async function open(lie) {
    const page = await browser.newPage();
    page.on('pageerror', (e) => problems.push(`${lie}: page error: ${e.message}`));
    page.on('dialog', (d) => d.accept());
    await page.setViewport({ width: 1100, height: 900 });
    await page.goto(urls[lie] + '/', { waitUntil: 'load' });
    await page.waitForFunction(() => window.l1Ready !== undefined, { timeout: 20000 });
    if (lie === 'fake-token') {
      await page.evaluate((a, t) => localStorage.setItem('l1.tokens.v1', JSON.stringify({ [a]: [t] })), founderAddress, TOKEN);
    }
    const fill = async (sel, value) => {
      await page.waitForSelector(sel, { visible: true });
      await page.$eval(sel, (e) => { e.value = ''; });
      await page.type(sel, value);
    };
    await fill('#welcome-password', 'correct horse battery');
    await fill('#welcome-password2', 'correct horse battery');
    await page.click('#welcome-form button');
    await fill('#import-name', 'Founder');
    await fill('#import-seed', honest.founder);
    await page.click('#import-form button');
    await page.waitForSelector('#app', { visible: true });
    return page;
  }
  const mark = (page) => page.$eval('#home-verified', (e) => e.textContent);
  const markSettles = (page) => page.waitForFunction(
    () => /verified at|Unverified|Not current/.test(document.querySelector('#home-verified').textContent), { timeout: 30000 });

  await step('the honest node earns the mark, following both changes from the genesis it showed; a transfer is proven in', async () => {
    const page = await open('honest');
    await markSettles(page);
    assert.match(await mark(page), /^✓ verified at height \d+/);
    const trust = await page.evaluate(() => JSON.parse(localStorage.getItem('l1.trust.v1')));
    assert.equal(trust.genesis_hash, genesisHash);
    await page.click('nav button[data-tab="network"]');
    await page.waitForFunction((h) => document.querySelector('#network-fingerprint').textContent.includes(h), {}, genesisHash);
    const ms = await page.evaluate(() => [window.l1FollowMs, window.l1ProofMs]);
    console.log(`figures: follow the set ${ms[0].toFixed(1)} ms; check the proof ${ms[1].toFixed(1)} ms`);
    // A transfer's inclusion is proven by the account's nonce under a checked header.
    await page.click('nav button[data-tab="send"]');
    await page.type('#send-to', 'ef'.repeat(32));
    await page.type('#send-amount', '1');
    await page.click('#send-form button[type="submit"]');
    await page.waitForSelector('#confirm-send', { visible: true });
    await page.click('#confirm-send');
    await page.waitForFunction(() => !document.querySelector('#confirm-done').hidden, { timeout: 30000 });
    assert.match(await page.$eval('#confirm-status', (e) => e.textContent),
      /^Done in block \d+\. ✓ Inclusion verified at height \d+\.$/);
    await page.close();
  });

  for (const [lie, why] of [['other-chain', /Unverified: the genesis does not match/],
    ['wrong-set', /Unverified: the block is not signed by more than two thirds/],
    ['old-height', /Not current: proven at height \d+, but the chain is at \d+/]]) {
    await step(`${lie}: no mark`, async () => {
      const page = await open(lie);
      await markSettles(page);
      const shown = await mark(page);
      assert.doesNotMatch(shown, /✓/);
      assert.match(shown, why);
      await page.close();
    });
  }

  await step('fake-receipt: the receipt is waited for under the id the page signed', async () => {
    const page = await open('fake-receipt');
    await markSettles(page);
    await page.click('nav button[data-tab="send"]');
    await page.type('#send-to', 'ef'.repeat(32));
    await page.type('#send-amount', '1');
    await page.click('#send-form button[type="submit"]');
    await page.waitForSelector('#confirm-send', { visible: true });
    await page.click('#confirm-send');
    await page.waitForFunction(() => !document.querySelector('#confirm-done').hidden, { timeout: 30000 });
    assert.doesNotMatch(await page.$eval('#confirm-status', (e) => e.textContent), /Done/);
    assert.match(await page.$eval('#confirm-error', (e) => e.textContent), /another transaction id/);
    await page.close();
  });

  await step('fake-token: a token balance is labelled as the node\'s word', async () => {
    const page = await open('fake-token');
    await page.click('nav button[data-tab="tokens"]');
    await page.waitForFunction(() => /GLD/.test(document.querySelector('#token-list').textContent), { timeout: 30000 });
    const row = await page.$eval('#token-list', (e) => e.textContent);
    assert.match(row, /100,000,000 GLD — Gold .*· from the node/);
    assert.doesNotMatch(row, /✓/);
    await page.close();
  });

  await step('the pages logged no errors', async () => {
    assert.deepEqual(problems, []);
  });
  console.log(`${passed} passed, 0 failed`);
} catch (e) {
  console.error('FAIL:', e.stack || e);
  if (problems.length) console.error('page problems:', problems);
  console.error('node output:\n' + log.slice(-3000));
  process.exitCode = 1;
} finally {
  clearTimeout(watchdog);
  if (browser) await browser.close().catch(() => {});
  stopAll();
}
