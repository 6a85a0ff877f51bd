// window.orvaneMedias: the hosted page's way into the local media workshop.
// Each method becomes one or two page calls of the desktop program; every
// failure reaches the page as an Error with a French message.
(() => {
  'use strict';
  if (window.orvaneMedias || !window.__CADRE_IPC__) return;
  const ipc = window.__CADRE_IPC__;

  const VERSION_CONTRAT = 2;
  const TEXTE_VERSION = 'Mets l’application Orvane à jour pour utiliser Studio.';
  const TEXTE_ERREUR = 'Erreur de Variantes médias.';
  const LIMITES = { sources: 64, exportsParTache: 500, variantesParSource: 100 };

  // Last snapshot per job, and the jobs whose folder the asset protocol serves.
  const instantanes = new Map();
  const autorisees = new Set();

  // A string rejection is the command's own text, kept even when empty.
  const inv = async (commande, args) => {
    try {
      return await ipc.invoke(commande, args);
    } catch (erreur) {
      if (typeof erreur === 'string') throw new Error(erreur);
      throw new Error(erreur && erreur.message ? erreur.message : TEXTE_ERREUR);
    }
  };

  const api = (methode, chemin, corps) =>
    inv('medias_api', { methode, chemin, corps: corps === undefined ? null : corps });

  const verifierVersion = (reponse) => {
    if (reponse.studio_contract_version !== VERSION_CONTRAT) throw new Error(TEXTE_VERSION);
  };

  const joindre = (dossier, fichier) => dossier + (dossier.includes('\\') ? '\\' : '/') + fichier;

  const entreeSource = (source) => ({ id: source.id, nom: source.name, taille: source.size, type: source.type });
  const entreeIgnoree = (refus, position) => ({
    id: 'ignoree-' + position,
    nom: refus.nom,
    taille: 0,
    type: 'image',
    ignoree: refus.raison,
  });

  window.orvaneMedias = Object.freeze({
    async infos() {
      const info = await api('GET', '/api/info');
      verifierVersion(info);
      return {
        version: VERSION_CONTRAT,
        capacites: { formats: info.capabilities.formats },
        limites: { ...LIMITES },
        destinationProposee: info.destination,
      };
    },

    async choisirSources(options) {
      const mode = options && options.dossier ? 'dossier' : 'fichiers';
      const chemins = await inv('medias_choisir', { mode });
      if (chemins.length === 0) return [];
      const reponse = await api('POST', '/api/sources', { paths: chemins });
      const inscrites = reponse.sources.map(entreeSource);
      const refusees = reponse.ignorees.map(entreeIgnoree);
      return inscrites.concat(refusees);
    },

    async retirerSources(ids) {
      await api('POST', '/api/sources/remove', { ids: ids === 'toutes' ? 'all' : ids });
    },

    async choisirDestination() {
      const chemins = await inv('medias_choisir', { mode: 'destination' });
      return chemins.length === 0 || chemins[0] === '' ? null : chemins[0];
    },

    async lancer(tache) {
      const reponse = await api('POST', '/api/jobs', {
        sources: tache.sources,
        destination: tache.destination,
        settings: tache.reglages,
        preview: tache.apercu ? true : false,
      });
      return reponse.id;
    },

    async etat(tache) {
      const instantane = await api('GET', '/api/jobs/' + encodeURIComponent(tache));
      verifierVersion(instantane);
      if (instantane.output_directory && !autorisees.has(tache)) {
        await inv('medias_autoriser', { tache });
        autorisees.add(tache);
      }
      instantanes.set(tache, instantane);
      return instantane;
    },

    async annuler(tache) {
      await api('POST', '/api/jobs/' + encodeURIComponent(tache) + '/cancel', {});
    },

    urlResultat(tache, index) {
      const instantane = instantanes.get(tache);
      if (!instantane || !instantane.results || !instantane.output_directory || !autorisees.has(tache)) return '';
      const resultat = instantane.results[index];
      if (!resultat || typeof resultat.file !== 'string' || typeof instantane.output_directory !== 'string') return '';
      return ipc.assetUrl(joindre(instantane.output_directory, resultat.file), 'asset');
    },

    async revelerDansDossier(chemin) {
      await inv('medias_reveler', { chemin });
    },
  });
})();
