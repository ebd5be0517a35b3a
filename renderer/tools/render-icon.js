// Renders favicon.svg to icon.png (256 x 256, transparent corners) in Chromium,
// which draws the SVG gradient exactly (ImageMagick's own SVG reader does not).
// Run from the repository root: node renderer/tools/render-icon.js
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

(async () => {
  const dir = path.join(__dirname, '..');
  const svg = fs.readFileSync(path.join(dir, 'favicon.svg'));
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium' });
  const page = await browser.newPage({ viewport: { width: 256, height: 256 }, deviceScaleFactor: 1 });
  await page.setContent('<style>html,body{margin:0;background:transparent}</style><img width="256" height="256" src="data:image/svg+xml;base64,' +
    svg.toString('base64') + '">');
  await page.screenshot({ path: path.join(dir, 'icon.png'), omitBackground: true, clip: { x: 0, y: 0, width: 256, height: 256 } });
  await browser.close();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
