// Where the page's npm packages live. A fresh install may sit outside the
// source tree (the tests install into their build folder), so every script
// loads packages from VORNASK_NODE_MODULES when it is set and from
// webui/node_modules otherwise.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const webuiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export function nodeModulesDir() {
  return path.resolve(process.env.VORNASK_NODE_MODULES || path.join(webuiDir, "node_modules"));
}

export function requirePackage(name) {
  // Resolving from the folder that holds node_modules searches that
  // node_modules first and nothing inside the source tree.
  const require = createRequire(path.join(path.dirname(nodeModulesDir()), "package.json"));
  return require(name);
}

export function packageDir(name) {
  const require = createRequire(path.join(path.dirname(nodeModulesDir()), "package.json"));
  return path.dirname(require.resolve(`${name}/package.json`));
}
