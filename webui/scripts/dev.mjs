// Development server for the control page: serves the page built fresh from
// webui/page-src on every request at the address the editor tries before its
// compiled pages. Loopback only.
//
// The port lies in the range that is never registered to any service, and
// above the one Linux hands out to sockets bound to port 0 and to outgoing
// connections, so neither another project's development server nor a test's
// throwaway server answers there in its place.
import { realpathSync } from "node:fs";
import http from "node:http";
import { fileURLToPath } from "node:url";
import { buildPageFile, pageFiles } from "./pagebuild.mjs";

export const developmentServerUrl = "http://127.0.0.1:62471/";

const mimeTypes = {
  html: "text/html",
  css: "text/css",
  js: "text/javascript",
  svg: "image/svg+xml",
};

// The server, not yet listening.
export function createDevelopmentServer() {
  return http.createServer(async (request, response) => {
    const { pathname } = new URL(request.url, developmentServerUrl);
    const name = pathname === "/" ? "index.html" : pathname.slice(1);

    if ((request.method !== "GET" && request.method !== "HEAD") || !pageFiles.includes(name)) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found\n");
      return;
    }

    try {
      const bytes = await buildPageFile(name);
      response.writeHead(200, {
        "Content-Type": mimeTypes[name.slice(name.lastIndexOf(".") + 1)],
        "Content-Length": bytes.length,
        "Cache-Control": "no-store",
      });
      response.end(request.method === "HEAD" ? undefined : bytes);
    } catch (error) {
      console.error(`${name}: ${error.message}`);
      response.writeHead(500, { "Content-Type": "text/plain" });
      response.end(`${name}: ${error.message}\n`);
    }
  });
}

// Serves only when run as the script (npm run dev), not when imported.
if (process.argv[1] && realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { hostname, port } = new URL(developmentServerUrl);
  const server = createDevelopmentServer();

  server.on("error", (error) => {
    console.error(`cannot serve on ${developmentServerUrl}: ${error.message}`);
    process.exit(1);
  });

  server.listen(Number(port), hostname, () => {
    console.log(`serving the control page from page-src at ${developmentServerUrl} (Ctrl+C stops)`);
  });
}
