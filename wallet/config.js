// Where the wallet sends its API requests: "" means the node that served this page.
window.L1_NODE_URL = "";
