// Catalogue paths the plan's screens build from a value, for the catalogue check.
import { CATEGORIES } from '../progress';

export const BUILT_TEXT_PATHS = [
  ...CATEGORIES.map((c) => `prefs.trainingCat_${c}`),
  ...['coach', 'admin'].map((s) => `trainingGoals.source_${s}`),
  ...['white', 'black'].map((z) => `trainingZone.title_${z}`),
  ...['new', 'learning', 'mastered'].map((s) => `collections.trainState_${s}`),
];
