// Times the wallet module's signing under Node: a single-key and a hybrid
// transfer, median of rounds. Given two modules (say the SIMD128 build and the
// scalar one from scripts/wasm-check.sh), runs them interleaved and prints the
// ratio second / first.
//   node bench/wallet_wasm_sign.mjs MODULE.wasm [OTHER.wasm] [--rounds N]
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

const args = process.argv.slice(2);
const at = args.indexOf('--rounds');
const rounds = at >= 0 ? Number(args.splice(at, 2)[1]) : 5;
if (!args.length || !(rounds > 0)) {
  console.error('usage: node bench/wallet_wasm_sign.mjs MODULE.wasm [OTHER.wasm] [--rounds N]');
  process.exit(2);
}
const glue = pathToFileURL(path.join(path.dirname(fileURLToPath(import.meta.url)), '../wallet/pkg/l1_wasm.js'));

// Each module gets its own copy of the glue, which holds one instance.
const sides = [];
for (const [i, file] of args.entries()) {
  const l1 = await import(`${glue}?side=${i}`);
  await l1.default(readFileSync(file));
  const seed = new Uint8Array(32).fill(9);
  sides.push({ file, l1, single: l1.openAccount(seed, false), hybrid: l1.openAccount(seed, true), ms: {} });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
for (let r = 0; r < rounds; r++) {
  for (const side of sides) {
    for (const kind of ['single', 'hybrid']) {
      const account = side[kind];
      side.l1.setTransfer(account.address, '1.5');
      const t0 = performance.now();
      side.l1.sign(account.handle, 7, BigInt(r), 20000n, false);
      (side.ms[kind] ??= []).push(performance.now() - t0);
    }
  }
}
for (const kind of ['single', 'hybrid']) {
  const row = sides.map((s) => `${median(s.ms[kind]).toFixed(1)} ms`).join('  vs  ');
  const ratio = sides.length > 1 ? `  ratio ${(median(sides[1].ms[kind]) / median(sides[0].ms[kind])).toFixed(2)}` : '';
  console.log(`${kind.padEnd(6)} sign: ${row}${ratio}`);
}
