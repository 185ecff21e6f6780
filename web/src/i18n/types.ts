// The shape every catalog shares. French gives the keys; the seven other catalogs also fill the
// error translations and the skill translations, which French needs none of.
import type fr from "./fr";

type French = typeof fr;

// French error text → its translation; the eleven keys are fixed.
export interface ErrorTexts {
  "Cette adresse email n'a pas l'air valide.": string;
  "Trop de codes demandés. Réessaie dans une heure.": string;
  "Un code vient de partir. Attends 30 secondes avant d'en demander un autre.": string;
  "Demande d'abord un code.": string;
  "Ce code a expiré. Demande un nouveau code.": string;
  "Connecte-toi d'abord.": string;
  "Compte introuvable.": string;
  "Le serveur lumova n'est pas configuré.": string;
  "Ta session a expiré. Reconnecte-toi avec ton email.": string;
  "Réponse inattendue du serveur.": string;
  "Adresse refusée.": string;
}

interface SkillTexts {
  title: string;
  description: string;
  rules: string[];
}
interface AskingSkill extends SkillTexts {
  ask: string;
}

// Translations of the skills, by id; `choices` maps each French choice text to its translation.
// A skill named here has all its texts checked; a new one needs only its entries in the catalogs.
export interface SkillCatalog {
  [id: string]: SkillTexts & { ask?: string; choices?: Record<string, string> };
  corriger: SkillTexts;
  expliquer: SkillTexts;
  rediger: AskingSkill & { choices: { "Un client": string; "Un collègue": string; "Un ami": string } };
  repondre: AskingSkill & {
    choices: {
      "Réponse simple": string;
      Accepter: string;
      Décliner: string;
      "Demander une précision": string;
      Relancer: string;
    };
  };
  resumer: SkillTexts;
  traduire: SkillTexts & {
    choices: {
      Anglais: string;
      Espagnol: string;
      Allemand: string;
      Italien: string;
      Portugais: string;
      Néerlandais: string;
      Français: string;
      Polonais: string;
    };
  };
  reformuler: SkillTexts & {
    choices: { "Plus clair": string; "Plus court": string; "Plus professionnel": string; "Plus amical": string };
  };
  "mettre-au-propre": SkillTexts;
  extraire: SkillTexts;
  comparer: SkillTexts;
  synthese: SkillTexts;
}

export type Catalog = Omit<French, "settings" | "catalog"> & {
  settings: Omit<French["settings"], "errors"> & { errors: ErrorTexts };
  catalog: SkillCatalog;
};

// What a page reads: French or any other catalog.
export type AnyCatalog = French | Catalog;
