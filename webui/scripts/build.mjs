// Writes the built page files into webui/page (or the folder given as the
// first argument), where the C++ build compiles them into the program.
import { promises as fs } from "node:fs";
import path from "node:path";
import { buildPage, pageDir } from "./pagebuild.mjs";

const outDir = path.resolve(process.argv[2] || pageDir);
await fs.mkdir(outDir, { recursive: true });
for (const [name, bytes] of await buildPage()) {
  await fs.writeFile(path.join(outDir, name), bytes);
  console.log(`${path.join(outDir, name)}: ${bytes.length} bytes`);
}
