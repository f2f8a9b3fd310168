declare module 'virtual:zenk-status-codes' {
  const table: [number, string, string][];
  export default table;
}
