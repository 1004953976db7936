// The page's development server: it serves where the editor first asks, and
// what it serves there is the page the program compiles in.
import assert from "node:assert/strict";
import { promises as fs } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { createDevelopmentServer, developmentServerUrl } from "../../webui/scripts/dev.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const webuiDir = path.join(here, "../../webui");
const pageDir = path.resolve(process.env.VORNASK_PAGE_DIR || path.join(webuiDir, "page"));

test("the development script's address is the one the editor asks first", async () => {
  const header = await fs.readFile(path.join(webuiDir, "editor/WebBrowserAudioEditor.h"), "utf8");
  const editorUrl = header.match(/developmentServerUrl\[\]\s*=\s*"([^"]*)"/)?.[1];
  assert.equal(developmentServerUrl, editorUrl);
});

test("the development server serves the built page files, and nothing else", async () => {
  // On a port of its own: the real one may be taken by a developer's server.
  const server = createDevelopmentServer();
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const base = `http://127.0.0.1:${server.address().port}/`;

  try {
    for (const [request, name, type] of [["", "index.html", "text/html"], ["index.js", "index.js", "text/javascript"],
      ["index.css", "index.css", "text/css"], ["toggle-on.svg", "toggle-on.svg", "image/svg+xml"]]) {
      const response = await fetch(base + request);
      assert.equal(response.status, 200, request);
      assert.equal(response.headers.get("content-type"), type, request);
      const served = Buffer.from(await response.arrayBuffer());
      assert.ok(served.equals(await fs.readFile(path.join(pageDir, name))), `${request || "/"} is ${name}`);
    }

    for (const request of ["knob.svg", "modulepreload.js", "package.json"]) {
      const response = await fetch(base + request);
      assert.equal(response.status, 404, request);
      await response.arrayBuffer();
    }
    const post = await fetch(base, { method: "POST" });
    assert.equal(post.status, 404);
    await post.arrayBuffer();
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
