// Builds the six page files from webui/page-src into memory. The result
// depends only on the sources and the locked package versions, never on
// where the packages are installed, so a rebuild reproduces the committed
// files byte for byte.
import { promises as fs } from "node:fs";
import path from "node:path";
import { packageDir, requirePackage, webuiDir } from "./modules.mjs";

export const sourceDir = path.join(webuiDir, "page-src");
export const pageDir = path.join(webuiDir, "page");

export const pageFiles = ["index.html", "index.css", "index.js", "toggle.svg", "toggle-on.svg", "toggle-off.svg"];

const frontendLibrary = "juce-framework-frontend-mirror";

// index.html names the knob face as %KNOB_FACE%; the page carries the
// drawing inline so the knobs need no request of their own.
async function buildHtml() {
  const markup = await fs.readFile(path.join(sourceDir, "index.html"), "utf8");
  const knobFace = await fs.readFile(path.join(sourceDir, "knob.svg"));
  const knobAddress = `data:image/svg+xml;base64,${knobFace.toString("base64")}`;
  const html = markup.replaceAll("%KNOB_FACE%", knobAddress).replace(/\r?\n/g, "\r\n");
  return Buffer.from(html, "utf8");
}

// The library's files are loaded under a namespace of their own so that the
// bundle's file-name comments read the package name and not the install path.
function frontendLibraryPlugin() {
  const libraryDir = packageDir(frontendLibrary);
  return {
    name: "frontend-library",
    setup(build) {
      build.onResolve({ filter: new RegExp(`^${frontendLibrary}$`) }, () => ({
        path: `${frontendLibrary}/index.js`,
        namespace: "npm",
      }));
      build.onResolve({ filter: /^\.\.?\//, namespace: "npm" }, (args) => ({
        path: path.posix.join(path.posix.dirname(args.importer), args.path),
        namespace: "npm",
      }));
      build.onLoad({ filter: /.*/, namespace: "npm" }, async (args) => {
        const relative = args.path.slice(frontendLibrary.length + 1);
        return {
          contents: await fs.readFile(path.join(libraryDir, relative), "utf8"),
          loader: "js",
        };
      });
    },
  };
}

async function buildScript() {
  const esbuild = requirePackage("esbuild");
  const library = JSON.parse(await fs.readFile(path.join(packageDir(frontendLibrary), "package.json"), "utf8"));
  const result = await esbuild.build({
    absWorkingDir: webuiDir,
    entryPoints: [path.join(sourceDir, "index.js")],
    bundle: true,
    format: "esm",
    target: "es2022",
    platform: "browser",
    charset: "utf8",
    legalComments: "none",
    write: false,
    logLevel: "silent",
    banner: {
      js: `// Vornask control page, bundled with ${frontendLibrary} ${library.version} (${library.license}).`,
    },
    plugins: [frontendLibraryPlugin()],
  });
  return Buffer.from(result.outputFiles[0].contents);
}

async function copySource(name) {
  return fs.readFile(path.join(sourceDir, name));
}

const builders = {
  "index.html": buildHtml,
  "index.css": () => copySource("index.css"),
  "index.js": buildScript,
  "toggle.svg": () => copySource("toggle.svg"),
  "toggle-on.svg": () => copySource("toggle-on.svg"),
  "toggle-off.svg": () => copySource("toggle-off.svg"),
};

export async function buildPageFile(name) {
  const builder = builders[name];
  if (!builder) throw new Error(`not a page file: ${name}`);
  return builder();
}

export async function buildPage() {
  const files = new Map();
  for (const name of pageFiles) files.set(name, await buildPageFile(name));
  return files;
}
