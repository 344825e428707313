// Helpers of the page benchmarks that drive the real program.

/** Adds `folder` through the Knowledge dialog, as a person would. */
export async function addFolder(app, folder) {
  await app.answerDialog(folder);
  await app.run(() => (document.getElementById('addKnowledgeBtn').click(), true));
  await app.waitReady(() => document.getElementById('knowledgeModal').open, 30000);
  await app.run(() => (document.getElementById('chooseKnowledgeFolder').click(), true));
  await app.waitReady(`() => document.getElementById('folderPath').value !== ''`, 30000);
  await app.run(() => (document.getElementById('confirmKnowledge').click(), true));
}
