// A newer release offered by the host: its version and links, which the user copies (the web view opens no
// outside pages). Closed, it stays closed until another version is offered.
import { ContentCopy } from '@mui/icons-material';
import { Alert, Box, Button } from '@mui/material';
import { useEffect, useState } from 'react';
import { copyText } from '../lib/host';
import { type UpdateRelease, watchUpdateRelease } from '../lib/update-release';
import { MONO } from './theme';

export function UpdateNotice() {
  const [release, setRelease] = useState<UpdateRelease | null>(null);
  const [closedVersion, setClosedVersion] = useState('');
  useEffect(() => watchUpdateRelease(setRelease), []);
  if (!release || release.version === closedVersion) return null;
  return (
    <Alert
      severity="info"
      className="zenk-update-notice"
      onClose={() => setClosedVersion(release.version)}
      sx={{ flex: 'none', borderRadius: 0, py: 0, alignItems: 'center' }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
        <span>Zenk\Orvel {release.version} is available:</span>
        <Box component="span" className="zenk-update-download" sx={{ fontFamily: MONO, fontSize: 12, userSelect: 'text' }}>
          {release.downloadUrl}
        </Box>
        <Button size="small" startIcon={<ContentCopy sx={{ fontSize: 14 }} />} onClick={() => copyText(release.downloadUrl)}>
          Copy link
        </Button>
        {release.releaseNotesUrl ? (
          <Button size="small" className="zenk-update-notes" startIcon={<ContentCopy sx={{ fontSize: 14 }} />} onClick={() => copyText(release.releaseNotesUrl ?? '')}>
            Copy release notes link
          </Button>
        ) : null}
      </Box>
    </Alert>
  );
}
