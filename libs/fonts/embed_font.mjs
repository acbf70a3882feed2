// Writes a C++ source holding a font file's bytes, so that the interface's
// face is part of the module: node embed_font.mjs FONT OUTPUT.cpp
import { readFileSync, writeFileSync } from "node:fs";

const [font, output] = process.argv.slice(2);
const bytes = readFileSync(font);
const lines = [];
for (let i = 0; i < bytes.length; i += 32) lines.push(Array.from(bytes.subarray(i, i + 32)).join(","));
writeFileSync(
  output,
  `// Generated from ${font.split("/").pop()} by embed_font.mjs.\n#include "interface_font.h"\n\n` +
    `namespace pm::web {\nconst unsigned char kInterfaceFont[] = {\n${lines.join(",\n")}};\n` +
    `const size_t kInterfaceFontSize = sizeof kInterfaceFont;\n}  // namespace pm::web\n`,
);
