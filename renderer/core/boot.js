/* Runs the start-up last, once every page script has registered its hooks. */
core.start().catch((e) => {
  console.error('start-up failed', e);
  core.sendReady();
});
