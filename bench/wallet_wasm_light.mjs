// Times the wallet module's light client under Node on the chain that
// light_bench writes (L1_LIGHT_FIXTURE=FILE build/release/bench/light_bench):
// following the set from the genesis through every change and checking an
// account at the tip, then the same check with the followed set kept.
//   node bench/wallet_wasm_light.mjs MODULE.wasm FIXTURE.json [--rounds N]
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

const args = process.argv.slice(2);
const at = args.indexOf('--rounds');
const rounds = at >= 0 ? Number(args.splice(at, 2)[1]) : 5;
if (args.length !== 2 || !(rounds > 0)) {
  console.error('usage: node bench/wallet_wasm_light.mjs MODULE.wasm FIXTURE.json [--rounds N]');
  process.exit(2);
}
const glue = pathToFileURL(path.join(path.dirname(fileURLToPath(import.meta.url)), '../wallet/pkg/l1_wasm.js'));
const l1 = await import(glue);
await l1.default(readFileSync(args[0]));
const fx = JSON.parse(readFileSync(args[1], 'utf8'));

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const first = [];
const kept = [];
for (let r = 0; r < rounds; r++) {
  let t0 = performance.now();
  l1.lightStart(fx.genesis_hash, fx.genesis);
  for (const c of fx.changes) l1.lightApply(c);
  l1.lightCheckProof(fx.address, fx);
  first.push(performance.now() - t0);
  const saved = l1.lightSave();
  t0 = performance.now();
  l1.lightLoad(fx.genesis_hash, saved);
  l1.lightCheckProof(fx.address, fx);
  kept.push(performance.now() - t0);
}
console.log(`${fx.changes.length} changes: from the genesis ${median(first).toFixed(1)} ms; ` +
  `with the kept set ${median(kept).toFixed(2)} ms (median of ${rounds})`);
