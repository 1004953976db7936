// Rebuilds the page in memory and compares every file with the one committed
// in webui/page. Exits non-zero when any file is missing or differs, so a
// source change without a rebuild (or a build that is not reproducible) is
// caught before the C++ build embeds stale files.
import { promises as fs } from "node:fs";
import path from "node:path";
import { buildPage, pageDir } from "./pagebuild.mjs";

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i;
  return n;
}

let failures = 0;
for (const [name, built] of await buildPage()) {
  const file = path.join(pageDir, name);
  let committed;
  try {
    committed = await fs.readFile(file);
  } catch (error) {
    console.error(`${name}: missing from ${pageDir} (${error.code})`);
    ++failures;
    continue;
  }
  if (Buffer.compare(built, committed) === 0) {
    console.log(`${name}: identical (${built.length} bytes)`);
  } else {
    console.error(`${name}: differs from a fresh build (committed ${committed.length} bytes, built ` +
      `${built.length} bytes, first difference at byte ${firstDifference(built, committed)})`);
    ++failures;
  }
}

if (failures > 0) {
  console.error(`${failures} page file(s) out of date: run "npm run build" in webui/ and commit webui/page/`);
  process.exit(1);
}
console.log("page files match their sources");
