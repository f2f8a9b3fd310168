// The pause/resume and clear buttons of a live list's toolbar.
import DeleteSweepOutlined from '@mui/icons-material/DeleteSweepOutlined';
import Pause from '@mui/icons-material/Pause';
import PlayArrow from '@mui/icons-material/PlayArrow';
import { IconButton, Tooltip } from '@mui/material';

export function PauseClearButtons({
  paused,
  onTogglePause,
  onClear,
}: {
  paused: boolean;
  onTogglePause: () => void;
  onClear: () => void;
}) {
  return (
    <>
      <Tooltip title={paused ? 'Resume' : 'Pause'}>
        <IconButton size="small" onClick={onTogglePause}>
          {paused ? <PlayArrow fontSize="small" /> : <Pause fontSize="small" />}
        </IconButton>
      </Tooltip>
      <Tooltip title="Clear">
        <IconButton size="small" onClick={onClear}>
          <DeleteSweepOutlined fontSize="small" />
        </IconButton>
      </Tooltip>
    </>
  );
}
