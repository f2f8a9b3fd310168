// Entry module: loads the bootstrap module of the view that this window shows.
import { currentView } from './lib/host';

const bootstraps: Record<string, () => Promise<unknown>> = {
  main: () => import('./bootstrap-main'),
  datachange: () => import('./bootstrap-datachange'),
  log: () => import('./bootstrap-log'),
  'event-history': () => import('./bootstrap-event-history'),
  'node-shortcuts': () => import('./bootstrap-node-shortcuts'),
  simulation: () => import('./bootstrap-simulation'),
};

void (bootstraps[currentView()] ?? bootstraps.main)();
