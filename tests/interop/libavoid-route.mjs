// Routes one graph routing snapshot (a JSON file) with libavoid-js, set up as the graph view sets
// up its router but with route ends kept on their pins (as ours keeps them; with --move-ends as the
// graph view sets it, routing option 0 sliding end segments along their nodes), and prints
// {"seconds": routing time, "cpuSeconds": the process's CPU time meanwhile, "routes": [[{x,y},...],...]} on stdout. The graph is routed once to warm
// up the engine, then again, timed.
import { readFileSync } from 'node:fs';
import { AvoidLib } from 'libavoid-js';

const snapshot = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const moveEnds = process.argv.includes('--move-ends');
await AvoidLib.load();
const Avoid = AvoidLib.getInstance();

function route() {
  const router = new Avoid.Router(Avoid.RouterFlag.OrthogonalRouting);
  router.setRoutingParameter(Avoid.RoutingParameter.segmentPenalty, 20);
  router.setRoutingParameter(Avoid.RoutingParameter.shapeBufferDistance, 8);
  router.setRoutingParameter(Avoid.RoutingParameter.idealNudgingDistance, 6);
  router.setRoutingOption(Avoid.RoutingOption.performUnifyingNudgingPreprocessingStep, false);
  router.setRoutingOption(Avoid.RoutingOption.nudgeSharedPathsWithCommonEndPoint, true);
  // Option 0 slides the end segments along their nodes, moving route ends off the pins.
  router.setRoutingOption(Avoid.RoutingOption.nudgeOrthogonalSegmentsConnectedToShapes, moveEnds);
  // libavoid-js has no routing option 7.
  const shapes = snapshot.nodes.map((node) => {
    const shape = router.addShape({ x: node.x, y: node.y, width: node.width, height: node.height });
    for (const port of node.ports) {
      const pin = shape.addPin({
        classId: port.id, x: port.x, y: port.y, proportional: false, insideOffset: 0, directions: port.direction,
      });
      pin.setExclusive(false);
    }
    return shape;
  });
  const connectors = snapshot.edges.map((edge) => router.addConnector(
    { shape: shapes[edge.source], pin: edge.sourcePort },
    { shape: shapes[edge.target], pin: edge.targetPort },
  ));
  router.processTransaction();
  const routes = connectors.map((c) => c.displayRoute().map((p) => ({ x: p.x, y: p.y })));
  router.delete();
  return routes;
}

route();
const start = performance.now();
const cpuStart = process.cpuUsage();
const routes = route();
const cpu = process.cpuUsage(cpuStart);
const seconds = (performance.now() - start) / 1000;
const cpuSeconds = (cpu.user + cpu.system) / 1e6;
process.stdout.write(JSON.stringify({ seconds, cpuSeconds, routes }));
