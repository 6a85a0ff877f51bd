// The page's bridge object in headless Chromium, over a stand-in page IPC
// object that records every call and answers from a table.
// Usage: node pont_test.js <pont_medias.js>
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const ORIGINE = 'https://studio.essai';
const TEXTE_VERSION = 'Mets l’application Orvane à jour pour utiliser Studio.';
const TEXTE_ERREUR = 'Erreur de Variantes médias.';

const script = fs.readFileSync(process.argv[2], 'utf8');

// The framework's IPC object as the page sees it: answers are looked up by
// command ("medias_api" by method and path); {rejet} rejects with its value;
// a list of {tour} answers in turn. Arguments cross as JSON, as they do for real.
const STAND_IN = `(() => {
  window.__appels = [];
  window.__reponses = {};
  const cle = (commande, args) => commande === 'medias_api' ? args.methode + ' ' + args.chemin : commande;
  window.__CADRE_IPC__ = Object.freeze({
    invoke(commande, args) {
      const recu = JSON.parse(JSON.stringify(args));
      window.__appels.push([commande, recu]);
      let reponse = window.__reponses[cle(commande, recu)];
      if (Array.isArray(reponse) && reponse.length && reponse[0] && reponse[0].tour) reponse = reponse.shift().valeur;
      if (reponse === undefined) return Promise.reject('pas de réponse pour ' + cle(commande, recu));
      if (reponse && Object.prototype.hasOwnProperty.call(reponse, 'rejet')) return Promise.reject(reponse.rejet);
      return new Promise((ok) => setTimeout(() => ok(JSON.parse(JSON.stringify(reponse))), 1));
    },
    assetUrl(chemin, protocole) {
      window.__actifs = (window.__actifs || []).concat([[chemin, protocole]]);
      return 'asset://localhost/' + encodeURIComponent(chemin);
    },
  });
})();`;

const PAGE = '<!doctype html><meta charset="utf-8"><title>essai</title>' +
  '<script>window.__pontAvantPage = !!window.orvaneMedias;</script>';

const echecs = [];
async function cas(nom, corps) {
  try {
    await corps();
    console.log('ok   ' + nom);
  } catch (e) {
    echecs.push(nom);
    console.log('FAIL ' + nom + '\n' + (e && e.stack ? e.stack : e));
  }
}

async function main() {
  const profil = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-pont-'));
  const navigateur = await chromium.launchPersistentContext(profil, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    await navigateur.route(ORIGINE + '/**', (route) =>
      route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: PAGE }));
    await essais(navigateur);
  } finally {
    await navigateur.close();
    fs.rmSync(profil, { recursive: true, force: true });
  }
}

// A fresh page with the stand-in (unless told otherwise) then the bridge, at document start.
async function nouvellePage(navigateur, { ipc = true } = {}) {
  const page = await navigateur.newPage();
  if (ipc) await page.addInitScript(STAND_IN);
  await page.addInitScript(script);
  await page.goto(ORIGINE + '/');
  return page;
}

// Runs `code` (the body of an async function of `m`, the bridge object) and
// gives {valeur} or {erreur: {nom, message}}, with the calls it made.
async function appeler(page, reponses, code) {
  return page.evaluate(async ([reponses, code]) => {
    Object.assign(window.__reponses, reponses);
    window.__appels = [];
    const m = window.orvaneMedias;
    let issue;
    try {
      const valeur = await (new Function('m', 'return (async () => {' + code + '})();'))(m);
      issue = { valeur: valeur === undefined ? '(undefined)' : valeur };
    } catch (e) {
      issue = { erreur: { nom: e && e.constructor ? e.constructor.name : typeof e, message: e && e.message } };
    }
    issue.appels = window.__appels;
    return issue;
  }, [reponses, code]);
}

const INFO = {
  service: 'orvane-media',
  studio_contract_version: 2,
  capabilities: { formats: { images: ['jpg', 'png', 'webp'], videos: ['mp4', 'mov'] }, video: true },
  imports: { max_files: 64 },
  destination: '/home/essai/Variantes',
};

async function essais(navigateur) {
  const page = await nouvellePage(navigateur);

  await cas('installation before the page, frozen, nine methods in order', async () => {
    const vu = await page.evaluate(() => {
      const m = window.orvaneMedias;
      const avant = m.lancer;
      m.lancer = 1;
      m.ajout = 2;
      let strict = null;
      try { (function () { 'use strict'; m.etat = 3; })(); } catch (e) { strict = e.constructor.name; }
      return {
        avantPage: window.__pontAvantPage,
        gele: Object.isFrozen(m),
        cles: Object.keys(m),
        types: Object.values(m).map((f) => typeof f),
        inchange: m.lancer === avant && !('ajout' in m),
        strict,
        ordinaire: Object.getOwnPropertyDescriptor(window, 'orvaneMedias').writable,
      };
    });
    assert.equal(vu.avantPage, true);
    assert.equal(vu.gele, true);
    assert.deepEqual(vu.cles, ['infos', 'choisirSources', 'retirerSources', 'choisirDestination', 'lancer', 'etat',
                               'annuler', 'urlResultat', 'revelerDansDossier']);
    assert.ok(vu.types.every((t) => t === 'function'));
    assert.equal(vu.inchange, true);
    assert.equal(vu.strict, 'TypeError');
    assert.equal(vu.ordinaire, true);
  });

  await cas('a second run leaves the first object in place', async () => {
    const meme = await page.evaluate((source) => {
      const premier = window.orvaneMedias;
      (0, eval)(source);
      return window.orvaneMedias === premier;
    }, script);
    assert.equal(meme, true);
  });

  await cas('without the page IPC object nothing is installed', async () => {
    const seule = await nouvellePage(navigateur, { ipc: false });
    assert.equal(await seule.evaluate(() => typeof window.orvaneMedias), 'undefined');
    await seule.close();
  });

  await cas('infos: the engine information with the fixed limits', async () => {
    const r = await appeler(page, { 'GET /api/info': INFO }, 'return m.infos();');
    assert.equal(JSON.stringify(r.valeur), JSON.stringify({
      version: 2,
      capacites: { formats: INFO.capabilities.formats },
      limites: { sources: 64, exportsParTache: 500, variantesParSource: 100 },
      destinationProposee: '/home/essai/Variantes',
    }));
    assert.deepEqual(r.appels, [['medias_api', { methode: 'GET', chemin: '/api/info', corps: null }]]);
  });

  await cas('infos: another contract version is refused, strictly', async () => {
    for (const version of [3, '2', null]) {
      const r = await appeler(page, { 'GET /api/info': { ...INFO, studio_contract_version: version } },
                              'return m.infos();');
      assert.deepEqual(r.erreur, { nom: 'Error', message: TEXTE_VERSION }, String(version));
    }
  });

  await cas('infos: a missing member is the page\'s own type error', async () => {
    const { capabilities, ...sans } = INFO;
    const r = await appeler(page, { 'GET /api/info': sans }, 'return m.infos();');
    assert.equal(r.erreur.nom, 'TypeError');
  });

  await cas('errors: a string is kept, also when empty; else message or the default text', async () => {
    const table = [
      ['Résultat introuvable.', 'Résultat introuvable.'],
      ['', ''],
      [{ message: 'Command medias_api not allowed by ACL' }, 'Command medias_api not allowed by ACL'],
      [{ message: '' }, TEXTE_ERREUR],
      [{ code: 7 }, TEXTE_ERREUR],
      [null, TEXTE_ERREUR],
      [0, TEXTE_ERREUR],
    ];
    for (const [rejet, message] of table) {
      const r = await appeler(page, { 'GET /api/info': { rejet } }, 'return m.infos();');
      assert.deepEqual(r.erreur, { nom: 'Error', message }, JSON.stringify(rejet));
    }
  });

  await cas('choisirSources: the file picker by default; a cancel asks nothing of the engine', async () => {
    const r = await appeler(page, { medias_choisir: [] }, 'return m.choisirSources();');
    assert.deepEqual(r.valeur, []);
    assert.deepEqual(r.appels, [['medias_choisir', { mode: 'fichiers' }]]);
    const dossier = await appeler(page, { medias_choisir: [] }, 'return m.choisirSources({ dossier: true });');
    assert.deepEqual(dossier.appels, [['medias_choisir', { mode: 'dossier' }]]);
    const faux = await appeler(page, { medias_choisir: [] }, 'return m.choisirSources({ dossier: 0 });');
    assert.deepEqual(faux.appels, [['medias_choisir', { mode: 'fichiers' }]]);
  });

  await cas('choisirSources: registered first, then refused ones numbered from 0 per call', async () => {
    const chemins = ['/p/a.jpg', '/p/b.txt', '/p/c.mp4'];
    const reponses = {
      medias_choisir: chemins,
      'POST /api/sources': [
        { tour: 1, valeur: {
          sources: [{ id: 'aa', name: 'a.jpg', size: 10, type: 'image', width: 4 },
                    { id: 'cc', name: 'c.mp4', size: 30, type: 'video' }],
          ignorees: [{ nom: 'b.txt', raison: 'format non pris en charge' }],
        } },
        { tour: 2, valeur: {
          sources: [],
          ignorees: [{ nom: 'x.jpg', raison: 'introuvable' }, { nom: 'y.jpg', raison: 'limite de 64 sources' }],
        } },
      ],
    };
    const r = await appeler(page, reponses,
                            'const un = await m.choisirSources(); return [un, await m.choisirSources()];');
    assert.equal(JSON.stringify(r.valeur[0]), JSON.stringify([
      { id: 'aa', nom: 'a.jpg', taille: 10, type: 'image' },
      { id: 'cc', nom: 'c.mp4', taille: 30, type: 'video' },
      { id: 'ignoree-0', nom: 'b.txt', taille: 0, type: 'image', ignoree: 'format non pris en charge' },
    ]));
    assert.deepEqual(r.valeur[1].map((e) => e.id), ['ignoree-0', 'ignoree-1']);
    assert.deepEqual(r.appels[1],
                     ['medias_api', { methode: 'POST', chemin: '/api/sources', corps: { paths: chemins } }]);
  });

  await cas('retirerSources: "toutes" is "all", a list goes unchanged, nothing comes back', async () => {
    const r = await appeler(page, { 'POST /api/sources/remove': { removed: 2 } },
                            'return [await m.retirerSources("toutes"), await m.retirerSources(["a", "b"])].map((v) => v === undefined);');
    assert.deepEqual(r.valeur, [true, true]);
    assert.deepEqual(r.appels.map((a) => a[1].corps), [{ ids: 'all' }, { ids: ['a', 'b'] }]);
    const seul = await appeler(page, {}, 'return m.retirerSources("toutes");');
    assert.equal(seul.valeur, '(undefined)');
  });

  await cas('choisirDestination: the first path, or null', async () => {
    for (const [reponse, attendu] of [[[], null], [[''], null], [['/d/sortie', '/autre'], '/d/sortie']]) {
      const r = await appeler(page, { medias_choisir: reponse }, 'return m.choisirDestination();');
      assert.deepEqual(r.valeur, attendu);
      assert.deepEqual(r.appels, [['medias_choisir', { mode: 'destination' }]]);
    }
  });

  await cas('lancer: the job request; preview false unless asked; no destination, no member', async () => {
    const r = await appeler(page, { 'POST /api/jobs': { id: 'ab12' } }, `
      const a = await m.lancer({ sources: ['s1'], reglages: { count: 2, variation: 'v' } });
      const b = await m.lancer({ sources: ['s1'], destination: '/d', reglages: {}, apercu: 1 });
      return [a, b];`);
    assert.deepEqual(r.valeur, ['ab12', 'ab12']);
    assert.equal(JSON.stringify(r.appels[0][1].corps),
                 JSON.stringify({ sources: ['s1'], settings: { count: 2, variation: 'v' }, preview: false }));
    assert.equal(JSON.stringify(r.appels[1][1].corps),
                 JSON.stringify({ sources: ['s1'], destination: '/d', settings: {}, preview: true }));
  });

  const instantane = (sup) => ({ id: 'ab12', status: 'running', studio_contract_version: 2, results: [], ...sup });
  const RESULTAT = { source: 'x.jpg', file: '001-x/variante-001.jpg' };

  await cas('etat: no folder, no authorisation; the first folder authorises once', async () => {
    let r = await appeler(page, { 'GET /api/jobs/ab12': instantane({}) }, 'return m.etat("ab12");');
    assert.equal(r.valeur.id, 'ab12');
    assert.deepEqual(r.appels, [['medias_api', { methode: 'GET', chemin: '/api/jobs/ab12', corps: null }]]);
    assert.equal(await page.evaluate(() => window.orvaneMedias.urlResultat('ab12', 0)), '');
    const avecDossier = instantane({ output_directory: '/tmp/a', results: [RESULTAT] });
    r = await appeler(page, { 'GET /api/jobs/ab12': avecDossier, medias_autoriser: '/tmp/a' },
                      'await m.etat("ab12"); return m.etat("ab12");');
    assert.deepEqual(r.valeur, avecDossier);
    assert.deepEqual(r.appels.map((a) => a[0]), ['medias_api', 'medias_autoriser', 'medias_api']);
    assert.deepEqual(r.appels[1][1], { tache: 'ab12' });
  });

  await cas('urlResultat: the asset address of folder and file; "" when it cannot make one', async () => {
    const vu = await page.evaluate(() => {
      window.__actifs = [];
      const m = window.orvaneMedias;
      return { url: m.urlResultat('ab12', 0), loin: m.urlResultat('ab12', 1), inconnue: m.urlResultat('zz', 0),
               negatif: m.urlResultat('ab12', -1), actifs: window.__actifs };
    });
    assert.equal(vu.url, 'asset://localhost/%2Ftmp%2Fa%2F001-x%2Fvariante-001.jpg');
    assert.deepEqual(vu.actifs, [['/tmp/a/001-x/variante-001.jpg', 'asset']]);
    assert.equal(vu.loin, '');
    assert.equal(vu.inconnue, '');
    assert.equal(vu.negatif, '');
  });

  await cas('urlResultat: a folder with a backslash is joined with one', async () => {
    const r = await appeler(page, {
      'GET /api/jobs/cd34': instantane({ id: 'cd34', output_directory: 'C:\\Sorties\\job', results: [RESULTAT] }),
      medias_autoriser: 'C:\\Sorties\\job',
    }, 'await m.etat("cd34"); return m.urlResultat("cd34", 0);');
    assert.equal(r.valeur, 'asset://localhost/' + encodeURIComponent('C:\\Sorties\\job\\001-x/variante-001.jpg'));
  });

  await cas('etat: a refused version or authorisation remembers nothing', async () => {
    const avecDossier = instantane({ id: 'ef56', output_directory: '/tmp/e', results: [RESULTAT] });
    let r = await appeler(page, { 'GET /api/jobs/ef56': { ...avecDossier, studio_contract_version: '2' } },
                          'return m.etat("ef56");');
    assert.deepEqual(r.erreur, { nom: 'Error', message: TEXTE_VERSION });
    assert.deepEqual(r.appels.map((a) => a[0]), ['medias_api']);
    r = await appeler(page, { 'GET /api/jobs/ef56': avecDossier, medias_autoriser: { rejet: 'Tâche inconnue.' } },
                      'return m.etat("ef56");');
    assert.deepEqual(r.erreur, { nom: 'Error', message: 'Tâche inconnue.' });
    assert.equal(await page.evaluate(() => window.orvaneMedias.urlResultat('ef56', 0)), '');
    r = await appeler(page, { medias_autoriser: '/tmp/e' }, 'await m.etat("ef56"); return m.urlResultat("ef56", 0);');
    assert.deepEqual(r.appels.map((a) => a[0]), ['medias_api', 'medias_autoriser']);
    assert.equal(r.valeur, 'asset://localhost/%2Ftmp%2Fe%2F001-x%2Fvariante-001.jpg');
  });

  await cas('etat and annuler: the id is one encoded path segment; engine texts come through', async () => {
    const r = await appeler(page, {
      'GET /api/jobs/a%2Fb%3Fc': { rejet: 'Requête refusée.' },
      'POST /api/jobs/a%2Fb%3Fc/cancel': { ok: true },
    }, `let e; try { await m.etat("a/b?c"); } catch (x) { e = x.message; }
        return [e, (await m.annuler("a/b?c")) === undefined];`);
    assert.deepEqual(r.valeur, ['Requête refusée.', true]);
    assert.deepEqual(r.appels[1],
                     ['medias_api', { methode: 'POST', chemin: '/api/jobs/a%2Fb%3Fc/cancel', corps: {} }]);
  });

  await cas('revelerDansDossier: the path to medias_reveler; its refusal as an Error', async () => {
    let r = await appeler(page, { medias_reveler: null }, 'return m.revelerDansDossier("/tmp/a/x.jpg");');
    assert.equal(r.valeur, '(undefined)');
    assert.deepEqual(r.appels, [['medias_reveler', { chemin: '/tmp/a/x.jpg' }]]);
    r = await appeler(page, { medias_reveler: { rejet: 'Dossier non autorisé.' } },
                      'return m.revelerDansDossier("/etc");');
    assert.deepEqual(r.erreur, { nom: 'Error', message: 'Dossier non autorisé.' });
  });

  await cas('a new document starts with an empty memory', async () => {
    await page.reload();
    const r = await appeler(page, {}, 'return [m.urlResultat("ab12", 0), Object.isFrozen(m)];');
    assert.deepEqual(r.valeur, ['', true]);
    const encore = await appeler(page, {
      'GET /api/jobs/ab12': instantane({ output_directory: '/tmp/a', results: [RESULTAT] }),
      medias_autoriser: '/tmp/a',
    }, 'await m.etat("ab12"); return m.urlResultat("ab12", 0);');
    assert.deepEqual(encore.appels.map((a) => a[0]), ['medias_api', 'medias_autoriser']);
    assert.equal(encore.valeur, 'asset://localhost/%2Ftmp%2Fa%2F001-x%2Fvariante-001.jpg');
  });
}

const garde = setTimeout(() => {
  console.log('FAIL the browser test did not end within 120 s');
  process.exit(1);
}, 120000);

main().then(() => {
  clearTimeout(garde);
  if (echecs.length) {
    console.log(echecs.length + ' failed: ' + echecs.join('; '));
    process.exit(1);
  }
  console.log('all passed');
}, (e) => {
  clearTimeout(garde);
  console.log('FAIL ' + (e && e.stack ? e.stack : e));
  process.exit(1);
});
