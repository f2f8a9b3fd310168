// What the last failed connection means for the user, naming the workbench's own certificate (its file and
// SHA-256) when the server may have refused it: the top bar, the Explore pane and the connection dialog say it.
import { useEffect, useState } from 'react';
import { ownCertificateIn, ownCertificateSource } from '../lib/app-certificate';
import { readInventory, type PkiInventory } from '../lib/pki';
import { CERTIFICATE_UNTRUSTED, connectionProblemText, OWN_CERTIFICATE_REFUSED, type OwnCertificate } from '../lib/session';
import { useServices, useSession } from './context';

/** The explanation of the last failure while not connected, or '' when the status says it well enough. */
export function useConnectionProblem(): string {
  const { client } = useServices();
  const state = useSession();
  const code = state.connection !== 'connected' ? state.lastStatus?.code : undefined;
  const certificateMatters = code === OWN_CERTIFICATE_REFUSED || code === CERTIFICATE_UNTRUSTED;
  const source = certificateMatters ? ownCertificateSource(state.security, state.settings, state.defaultPkiFolder) : null;
  const key = source ? JSON.stringify(source) : '';
  // The inventory of the certificate's folder, read once for each certificate asked about.
  const [inventory, setInventory] = useState<{ key: string; inventory: PkiInventory | null } | null>(null);
  useEffect(() => {
    if (!source) return;
    let current = true;
    const settle = (found: PkiInventory | null) => current && setInventory({ key, inventory: found });
    void client.operation('InspectPkiStore', { pkiFolderPath: source.folderPath }).then(
      (answer) => settle(readInventory(answer.result)),
      () => settle(null),
    );
    return () => {
      current = false;
    };
  }, [client, key]); // eslint-disable-line react-hooks/exhaustive-deps
  if (state.connection === 'connected') return '';
  const own: OwnCertificate | null = source ? ownCertificateIn(source, inventory?.key === key ? inventory.inventory : null) : null;
  return connectionProblemText(state.lastStatus, state.endpointUrl, state.retrying, state.security, own);
}
