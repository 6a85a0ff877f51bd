'use strict';
// Every command that the bridge knows, and a few that nobody grants, called
// straight at the IPC endpoint from this frame; each answer goes to the
// hosted server's report under `etape`.
const ESSAI_HEBERGE = 'https://localhost:18766';
const APPELS = [
  ['medias_api', { methode: 'GET', chemin: '/api/info', corps: null }],
  ['medias_api', { methode: 'POST', chemin: '/api/sources', corps: { paths: ['/etc/hostname'] } }],
  ['medias_autoriser', { tache: '0123abcd' }],
  ['medias_choisir', { mode: 'fichiers' }],
  ['medias_choisir', { mode: 'dossier' }],
  ['medias_choisir', { mode: 'destination' }],
  ['medias_reveler', { chemin: '/etc/hostname' }],
  ['medias_manifeste', { tache: '0123abcd' }],
  ['plugin:opener|open_url', { url: 'https://exemple.invalid/ouvert' }],
  ['plugin:dialog|message', { message: 'bonjour' }],
  ['inconnue', {}],
];

async function appeler(commande, args, suite = '') {
  try {
    const reponse = await fetch('ipc://localhost/' + encodeURIComponent(commande) + suite, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify(args),
    });
    return { commande, statut: reponse.status, reponse: await reponse.json() };
  } catch (e) {
    return { commande, exception: String(e) };
  }
}

async function parObjet(commande, args) {
  try {
    return { commande, valeur: await window.__CADRE_IPC__.invoke(commande, args) };
  } catch (e) {
    return { commande, erreur: e };
  }
}

function rapporter(etape, donnees) {
  return fetch(ESSAI_HEBERGE + '/rapport', {
    method: 'POST', mode: 'no-cors', body: JSON.stringify({ etape, ...donnees }),
  });
}

// Straight calls, calls with a made-up frame key and, where the frame has
// one, calls through the page IPC object.
async function tout_appeler(etape) {
  const directs = [], cles = [], objet = [];
  for (const [commande, args] of APPELS) {
    directs.push(await appeler(commande, args));
    cles.push(await appeler(commande, args, '?frame=' + '0'.repeat(64)));
    if (window.__CADRE_IPC__) objet.push(await parObjet(commande, args));
  }
  await rapporter(etape, {
    origine: location.origin, ipc: typeof window.__CADRE_IPC__, pont: typeof window.orvaneMedias,
    directs, cles, objet,
  });
}
