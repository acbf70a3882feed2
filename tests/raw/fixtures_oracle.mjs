// The committed raw fixtures as an independent reader sees them (exiftool): each
// must be recognised as the format its index entry names, carry a maker and a
// model, and pass exiftool's structure validation with at most minor remarks.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const dir = process.argv[2];
const index = JSON.parse(readFileSync(`${dir}/index.json`, 'utf8'));
const fileType = {
  Dng: 'DNG', Arw: 'ARW', Cr2: 'CR2', Nef: 'NEF', Nrw: 'NRW', Orf: 'ORF', Pef: 'PEF', Raf: 'RAF',
  Rw2: 'RW2', Srw: 'SRW', Mrw: 'MRW', Erf: 'ERF', Mef: 'MEF', KodakDcs: 'DCR',
};
// Remarks that are exiftool's, not the file's: it expects a lossy JPEG DNG to be tiled
// (strips are valid TIFF and the decoder reads them).
const allowed = {
  'lossy-jpeg-strips-cfa8.dng': /^RawConv OtherImage: Argument "[0-9 ]+" isn't numeric/,
};

const run = spawnSync('exiftool', ['-j', '-q', '-validate', '-warning', '-error', '-FileType', '-Make', '-Model',
  ...index.map((e) => `${dir}/${e.file}`)], { encoding: 'utf8', maxBuffer: 1 << 26 });
if (run.error) {
  console.error(`FAIL exiftool can't run: ${run.error.message}`);
  process.exit(1);
}
const seen = new Map(JSON.parse(run.stdout).map((r) => [r.SourceFile.split('/').pop(), r]));
let failures = 0;
for (const entry of index) {
  const r = seen.get(entry.file);
  const problems = [];
  if (!r) problems.push('not read');
  else {
    if (r.FileType !== fileType[entry.kind]) problems.push(`read as ${r.FileType}, not ${fileType[entry.kind]}`);
    if (!String(r.Make ?? '').trim() || !String(r.Model ?? '').trim()) problems.push('no maker or model');
    if (r.Error) problems.push(`error: ${r.Error}`);
    const minorOnly = r.Validate === 'OK' || /\((all )?minor\)$/.test(String(r.Validate));
    if (!minorOnly && !(allowed[entry.file] && allowed[entry.file].test(String(r.Warning))))
      problems.push(`validation: ${r.Validate}: ${r.Warning}`);
  }
  if (problems.length) {
    failures++;
    console.log(`FAIL ${entry.file}: ${problems.join('; ')}`);
  } else {
    console.log(`ok   ${entry.file} (${r.FileType}, ${r.Make} ${r.Model}, ${r.Validate})`);
  }
}
process.exit(failures ? 1 : 0);
