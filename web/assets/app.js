// Entry module: mounts the shell of the view that the page's host names and reports the mount.
const bootstraps = {
  app: './bootstrap-main-UxbIAcw4.js',
  datachange: './bootstrap-datachange-Bp5Nznmx.js',
  log: './bootstrap-log-D-QG0p7s.js',
  'event-history': './bootstrap-event-history-XVrLhgb2.js',
  'node-shortcuts': './bootstrap-node-shortcuts-B8rtSZOQ.js',
  simulation: './bootstrap-simulation-Q9moSNvf.js',
};

function post(channel, message) {
  const host = window.zenkHost;
  if (host) host.postMessage(JSON.stringify({ channel, message: JSON.stringify(message) }));
}

export function mount(view, title) {
  const root = document.getElementById('root');
  root.innerHTML = '';
  const bar = document.createElement('div');
  bar.className = 'zenk-bar';
  const name = document.createElement('b');
  name.textContent = title;
  const state = document.createElement('span');
  state.textContent = 'Not connected';
  bar.append(name, state);
  const body = document.createElement('div');
  body.className = 'zenk-body';
  const tree = document.createElement('div');
  tree.className = 'zenk-tree';
  tree.textContent = 'Address space';
  const main = document.createElement('div');
  main.className = 'zenk-main zenk-empty-pane';
  main.textContent = 'Connect to an OPC UA server to browse its address space.';
  body.append(tree, main);
  root.append(bar, body);
  document.documentElement.dataset.zenkView = view;
  document.documentElement.dataset.zenkMounted = 'true';
  post('zenkDiagnostics', { kind: 'startupTiming', payload: { phase: 'mounted' } });
}

import(bootstraps[location.host] || bootstraps.app);
