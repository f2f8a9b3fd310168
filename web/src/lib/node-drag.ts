// Nodes dragged from the address-space tree into the panes that take them.

export const NODE_DRAG_TYPE = 'application/x-zenk-node';

export interface DraggedNode {
  nodeId: string;
  displayName: string;
  nodeClass: number;
}

export function writeNodeDrag(data: DataTransfer, node: DraggedNode): void {
  data.setData(NODE_DRAG_TYPE, JSON.stringify({ nodeId: node.nodeId, displayName: node.displayName, nodeClass: node.nodeClass }));
  data.setData('text/plain', node.nodeId);
  data.effectAllowed = 'copy';
}

export const isNodeDrag = (data: DataTransfer): boolean => data.types.includes(NODE_DRAG_TYPE);

/** The dragged node; null when the drag carries none or a malformed one. */
export function readNodeDrag(data: DataTransfer): DraggedNode | null {
  try {
    const node = JSON.parse(data.getData(NODE_DRAG_TYPE)) as Partial<DraggedNode>;
    if (typeof node.nodeId !== 'string' || node.nodeId === '') return null;
    return {
      nodeId: node.nodeId,
      displayName: typeof node.displayName === 'string' ? node.displayName : node.nodeId,
      nodeClass: typeof node.nodeClass === 'number' ? node.nodeClass : 0,
    };
  } catch {
    return null;
  }
}
