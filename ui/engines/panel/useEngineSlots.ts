// The slot manager: which engines are on for this screen, their line counts and their live state.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { usePrefs } from '../../core/PrefsProvider';
import {
  buildCatalogue,
  cachedWasmOptions,
  cacheWasmOptions,
  EMPTY_STATUS,
  fetchEngineStatus,
  relayUrl,
  type EngineEntry,
  type EngineTuning,
} from '../host/catalogue';
import { probeOptions } from '../host/probe';
import { AnalysisSlot, IDLE_SLOT_STATE, type SlotState } from '../host/slot';
import { relayTransport, workerTransport } from '../host/transport';
import { runConfiguration } from '../host/uci';
import { defaultLineCount } from './slotRules';
import { queryKeys } from '../../core/queries';

/** `probeBuiltin` (the settings screen) learns the built-in engine's options when none are cached. */
export function useEngineCatalogue(probeBuiltin = false): EngineEntry[] {
  const { prefs } = usePrefs();
  const status = useQuery({
    queryKey: queryKeys.engines.status,
    queryFn: fetchEngineStatus,
    staleTime: 60_000,
    retry: false,
  });
  const [probed, setProbed] = useState(0);
  useEffect(() => {
    if (!probeBuiltin || cachedWasmOptions().length > 0) return;
    let live = true;
    void probeOptions().then((options) => {
      cacheWasmOptions(options);
      if (live) setProbed((n) => n + 1);
    });
    return () => {
      live = false;
    };
  }, [probeBuiltin]);
  return useMemo(
    () =>
      buildCatalogue(status.data ?? EMPTY_STATUS, prefs.engineTuning as EngineTuning, cachedWasmOptions()),
    // `probed` changes when the cache was filled.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [status.data, prefs.engineTuning, probed],
  );
}

/** Runs one analysis slot per active engine on `fen`; slots live as long as their engine is on. */
export function useEngineSlots(active: EngineEntry[], lineCounts: Record<string, number>, fen: string) {
  const slots = useRef(new Map<string, AnalysisSlot>());
  const [states, setStates] = useState<Record<string, SlotState>>({});
  const configurations = useMemo(
    () =>
      Object.fromEntries(
        active.map((e) => [e.id, runConfiguration(e, lineCounts[e.id] ?? defaultLineCount(e))]),
      ),
    [active, lineCounts],
  );

  useEffect(() => {
    const wanted = new Set(active.map((e) => e.id));
    for (const [id, slot] of slots.current)
      if (!wanted.has(id)) {
        slot.dispose();
        slots.current.delete(id);
      }
    for (const entry of active) {
      if (slots.current.has(entry.id)) continue;
      const isWorker = entry.kind === 'wasm';
      const url = entry.wsParam ? relayUrl(entry.wsParam) : null;
      const slot = new AnalysisSlot({
        transport: isWorker ? 'worker' : 'relay',
        factory: isWorker ? workerTransport : url ? relayTransport(url) : null,
        fen,
        configuration: configurations[entry.id]!,
        onChange: (state) => setStates((all) => ({ ...all, [entry.id]: state })),
        onOptions: isWorker ? cacheWasmOptions : undefined,
      });
      slots.current.set(entry.id, slot);
      slot.switchOn();
    }
    // Positions and configurations are handed over by the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);

  useEffect(() => {
    for (const slot of slots.current.values()) slot.setPosition(fen);
  }, [fen]);

  useEffect(() => {
    for (const [id, slot] of slots.current) {
      const configuration = configurations[id];
      if (configuration) slot.setConfiguration(configuration);
    }
  }, [configurations]);

  useEffect(
    () => () => {
      for (const slot of slots.current.values()) slot.dispose();
      slots.current.clear();
    },
    [],
  );

  return active.map((engine) => ({ engine, state: states[engine.id] ?? IDLE_SLOT_STATE }));
}
