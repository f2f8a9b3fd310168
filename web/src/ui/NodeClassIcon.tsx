// Node-class icons of the tree and the reference table.
import DataObjectOutlined from '@mui/icons-material/DataObjectOutlined';
import FolderOutlined from '@mui/icons-material/FolderOutlined';
import FunctionsOutlined from '@mui/icons-material/FunctionsOutlined';
import LabelOutlined from '@mui/icons-material/LabelOutlined';
import LinkOutlined from '@mui/icons-material/LinkOutlined';
import PlayArrowOutlined from '@mui/icons-material/PlayArrowOutlined';
import SchemaOutlined from '@mui/icons-material/SchemaOutlined';
import VisibilityOutlined from '@mui/icons-material/VisibilityOutlined';
import { nodeClassName } from '../lib/address-space';

const icons = {
  1: FolderOutlined,
  2: LabelOutlined,
  4: PlayArrowOutlined,
  8: SchemaOutlined,
  16: DataObjectOutlined,
  32: LinkOutlined,
  64: FunctionsOutlined,
  128: VisibilityOutlined,
} as const;

export function NodeClassIcon({ nodeClass }: { nodeClass: number }) {
  const Icon = icons[nodeClass as keyof typeof icons] ?? LabelOutlined;
  return <Icon aria-label={nodeClassName(nodeClass)} sx={{ fontSize: 16, color: (t) => t.palette.zenk.nodeClass[nodeClass] ?? t.palette.zenk.nodeClass.other }} />;
}
