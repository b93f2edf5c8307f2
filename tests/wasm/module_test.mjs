// The wallet's WebAssembly module through its glue, under Node: amounts, addresses, keys
// against the native executable, transaction sizes and signatures, proof checking, tokens.
// node module_test.mjs MODULE.wasm SMOKE.wasm [l1-node]
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { WASI } from 'node:wasi';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const l1 = await import(path.join(here, '../../wallet/pkg/l1_wasm.js'));
const [modulePath, smokePath, nodeExe] = process.argv.slice(2);
await l1.default(readFileSync(modulePath));

// The smoke program prints an account proof signed by three of four validators.
async function proofFixture() {
  const { mkdtempSync, openSync, closeSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const out = path.join(mkdtempSync(path.join(tmpdir(), 'l1-wasm-')), 'fixture.json');
  const fd = openSync(out, 'w');
  const wasi = new WASI({ version: 'preview1', args: [], env: {}, stdout: fd });
  const instance = await WebAssembly.instantiate(await WebAssembly.compile(readFileSync(smokePath)),
    wasi.getImportObject());
  assert.equal(wasi.start(instance), 0);
  closeSync(fd);
  return JSON.parse(readFileSync(out, 'utf8'));
}
const fixture = await proofFixture();

const refusal = (fn) => {
  try {
    fn();
  } catch (e) {
    assert.ok(e instanceof l1.L1Error, e.stack);
    return e.message;
  }
  assert.fail('expected a refusal');
};

test('amount texts are read and written as the chain does', () => {
  const good = [[' 2.5\t', 2500000n], ['\u30002.5\u3000', 2500000n], ['0.000001', 1n], ['1.123456', 1123456n],
    ['5.', 5000000n], ['.5', 500000n], ['18446744073709.551615', 18446744073709551615n], ['007', 7000000n]];
  for (const [text, units] of good) assert.equal(l1.parseAmount(text), units, text);
  const decimals = 'Amount must be a number with at most 6 decimals';
  const bad = [['2 .5', decimals], ['1.1234567', decimals], ['-1', decimals], ['+1', decimals], ['1e3', decimals],
    ['1,000', decimals], ['', decimals], ['.', decimals], ['0', 'Amount must be more than zero'],
    ['0.000000', 'Amount must be more than zero'], ['18446744073709.551616', 'Amount too large'],
    ['18446744073710', 'Amount too large']];
  for (const [text, message] of bad) assert.equal(refusal(() => l1.parseAmount(text)), message, text);
  const shown = [[0n, '0'], [1000000n, '1'], [1500000n, '1.5'], [1n, '0.000001'],
    [18446744073709551615n, '18446744073709.551615']];
  for (const [units, text] of shown) assert.equal(l1.formatAmount(units), text);
});

test('addresses are read as the node reads them', () => {
  const hex = 'AB'.repeat(32);
  assert.equal(l1.parseAddress(`  ${hex}\n`), 'ab'.repeat(32));
  for (const bad of ['ab'.repeat(31), 'ab'.repeat(33), 'zz'.repeat(32), '']) {
    assert.equal(refusal(() => l1.parseAddress(bad)), 'Address must be 64 hex characters');
  }
});

test('a seed gives the same address here as in the native executable', { skip: !nodeExe }, () => {
  for (const hybrid of [false, true]) {
    const out = execFileSync(nodeExe, hybrid ? ['keygen', '--hybrid'] : ['keygen'], { encoding: 'utf8' });
    const seed = /seed\s+([0-9a-f]{64})/.exec(out)[1];
    const address = /address\s+([0-9a-f]{64})/.exec(out)[1];
    const account = l1.openAccount(l1.hexToBytes(seed), hybrid);
    assert.equal(account.address, address);
    assert.equal(account.keys, hybrid ? 2 : 1);
    l1.closeAccount(account.handle);
  }
});

test('transfers have the sizes of the chain and sign under the right keys', () => {
  const seed = new Uint8Array(32).fill(9);
  const single = l1.openAccount(seed, false);
  const hybrid = l1.openAccount(seed, true);
  assert.notEqual(single.address, hybrid.address);
  assert.equal(single.policy.length, 2 * 1962);
  assert.equal(hybrid.policy.length, 2 * 1999);
  l1.setTransfer(hybrid.address, '1.5');
  const cases = [[single, true, 5375], [single, false, 3413], [hybrid, false, 3413 + 7856 + 6],
    [hybrid, true, 3413 + 7856 + 6 + 1999]];
  for (const [account, reveal, size] of cases) {
    const q = l1.quote(account.handle, reveal, 1n, 5000n);
    assert.equal(q.size, size);
    assert.equal(q.kind, 'Transfer');
    assert.equal(q.max_fee_units, String(size));
    assert.equal(q.amount, '1.5');
    assert.equal(q.total, l1.formatAmount(1500000n + BigInt(size)));
    const signed = l1.sign(account.handle, 7, 3n, BigInt(q.max_fee_units), reveal);
    assert.equal(signed.size, size);
    assert.equal(signed.bytes.length, size);
    assert.match(signed.id, /^[0-9a-f]{64}$/);
  }
  // The id covers the body only: two signatures of one body share it, their bytes differ.
  const a = l1.sign(single.handle, 7, 3n, 5375n, true);
  const b = l1.sign(single.handle, 7, 3n, 5375n, true);
  assert.equal(a.id, b.id);
  assert.notDeepEqual(a.bytes, b.bytes);
  // Chain id, sender and nonce sit at the front of the body: little-endian, as encoded.
  assert.deepEqual(Array.from(a.bytes.slice(0, 4)), [7, 0, 0, 0]);
  assert.equal(l1.bytesToHex(a.bytes.slice(4, 36)), single.address);
  assert.deepEqual(Array.from(a.bytes.slice(36, 44)), [3, 0, 0, 0, 0, 0, 0, 0]);
  l1.closeAccount(single.handle);
  assert.equal(refusal(() => l1.quote(single.handle, false, 1n, 0n)), 'The account is locked');
  l1.closeAccount(hybrid.handle);
});

test('actions refuse what the node would refuse, with its texts', () => {
  assert.equal(refusal(() => l1.setTransfer('xyz', '1')), 'Address must be 64 hex characters');
  assert.equal(refusal(() => l1.setTransfer('00'.repeat(32), '0')), 'Amount must be more than zero');
  assert.equal(refusal(() => l1.setUnstake('12')), 'Address must be 64 hex characters');
  assert.equal(refusal(() => l1.setCall('00'.repeat(32), 'abc', '')), 'Input must be hex');
  assert.equal(refusal(() => l1.setStake('00', '10000', '00000000')), "The node's validator key is not readable");
  const seed = new Uint8Array(32).fill(3);
  const validator = l1.openAccount(seed, false);
  assert.equal(refusal(() => l1.setStake(validator.policy, '10000', '0100')), "The node's consent is not readable");
  l1.setStake(validator.policy, '10000', '00000000');
  const q = l1.quote(validator.handle, false, 1n, 5000n);
  assert.equal(q.kind, 'Stake');
  assert.equal(q.amount, '10000');
  l1.setDeploy(new Uint8Array([1, 2, 3]), 'a0', '');
  const d = l1.quote(validator.handle, false, 1n, 5000n);
  assert.equal(d.kind, 'New contract');
  assert.equal(BigInt(d.max_fee_units), BigInt(d.size) + 5000n);
  l1.closeAccount(validator.handle);
});

test('a signed account proof checks, and every kind of tampering is caught', () => {
  const { address, chain_id: chainId } = fixture;
  const ok = l1.checkProof(address, chainId, fixture);
  assert.deepEqual(ok.height, 9);
  assert.equal(ok.balance, '123.45');
  assert.equal(ok.nonce, 3);
  assert.equal(ok.keys, 1);
  assert.equal(ok.signers, 3);
  assert.equal(ok.validators, 4);
  const flip = (hex, at) => hex.slice(0, at) + (hex[at] === '0' ? '1' : '0') + hex.slice(at + 1);
  const cases = [
    [{ chainId: chainId + 1 }, 'the block belongs to another chain'],
    [{ account: flip(fixture.account, 3) }, 'the account does not match the signed state root'],
    [{ account: '' }, 'the account does not match the signed state root'],
    [{ address: '11'.repeat(32) }, 'the account does not match the signed state root'],
    [{ header: flip(fixture.header, 40) }, 'the block is not signed by more than two thirds of the validators'],
    [{ commit: fixture.commit.slice(0, -2) }, 'the signatures are not readable: Unexpected length of input'],
    [{ header: fixture.header + '00' }, 'the block header is not readable: Not all bytes read'],
    [{ proof: flip(fixture.proof, 20) }, 'the account does not match the signed state root'],
    [{ validators: 'zz' }, "the node's answer is not hexadecimal"],
  ];
  for (const [change, message] of cases) {
    const p = { ...fixture, ...change };
    assert.equal(refusal(() => l1.checkProof(p.address, p.chainId ?? chainId, p)), message, JSON.stringify(Object.keys(change)));
  }
  // Two of four equal signers are not more than two thirds: drop the last commit entry
  // (validator 2, count 4, index 1, scheme 1, length 4, 3309 signature bytes).
  const entry = 2 * (2 + 4 + 1 + 1 + 4 + 3309);
  assert.equal(fixture.commit.length, 16 + 3 * entry);
  const two = fixture.commit.slice(0, 8) + '02000000' + fixture.commit.slice(16, 16 + 2 * entry);
  assert.equal(refusal(() => l1.checkProof(address, chainId, { ...fixture, commit: two })),
    'the block is not signed by more than two thirds of the validators');
});

test('token inputs and outputs follow the sample token', () => {
  const input = l1.tokenDeployInput(' 1000 ', 'Gold', 'GLD');
  assert.equal(input, 'e803000000000000' + '04' + l1.bytesToHex(new TextEncoder().encode('Gold')) + '03' +
    l1.bytesToHex(new TextEncoder().encode('GLD')));
  assert.equal(refusal(() => l1.tokenDeployInput('0', 'Gold', 'GLD')), 'Supply must be a whole number above zero');
  assert.equal(refusal(() => l1.tokenDeployInput('1', '', 'GLD')), 'Name must be 1 to 64 bytes');
  assert.equal(refusal(() => l1.tokenDeployInput('1', 'Gold', 'X'.repeat(17))), 'Symbol must be 1 to 16 bytes');
  assert.equal(l1.tokenTransferInput('ab'.repeat(32), '5'), '01' + 'ab'.repeat(32) + '0500000000000000');
  assert.equal(refusal(() => l1.tokenTransferInput('ab'.repeat(32), '1.5')),
    'Token amount must be a whole number above zero');
  assert.equal(l1.tokenBalanceInput('CD'.repeat(32)), '02' + 'cd'.repeat(32));
  assert.equal(l1.tokenBalance('0a00000000000000'), '10');
  const record = new Uint8Array(128 + 4 + 3);
  record.set([0xe8, 0x03], 70);
  record[126] = 4;
  record.set(new TextEncoder().encode('Gold'), 127);
  record[131] = 3;
  record.set(new TextEncoder().encode('GLD'), 132);
  assert.deepEqual(l1.tokenInfo(l1.bytesToHex(record)), { name: 'Gold', symbol: 'GLD', supply: '1000' });
  assert.equal(refusal(() => l1.tokenInfo('00')), 'This contract is not a token');
});
