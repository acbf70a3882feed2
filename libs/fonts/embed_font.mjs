// Writes a C++ source holding a font file's bytes, so that the face is part of
// the program: node embed_font.mjs FONT OUTPUT.cpp
import { readFileSync, writeFileSync } from "node:fs";

const [font, output] = process.argv.slice(2);
const bytes = readFileSync(font);
const lines = [];
for (let i = 0; i < bytes.length; i += 32) lines.push(Array.from(bytes.subarray(i, i + 32)).join(","));
writeFileSync(
  output,
  `// Generated from ${font.split("/").pop()} by embed_font.mjs.\n#include "fonts/sans_font.h"\n\n` +
    `namespace pm::fonts {\nnamespace {\nconst unsigned char kBytes[] = {\n${lines.join(",\n")}};\n}  // namespace\n\n` +
    `std::span<const unsigned char> sans_font() { return kBytes; }\n}  // namespace pm::fonts\n`,
);
