// Fixture page script: shows the last pushed event so a browser test can read it.
const source = new EventSource('events');
source.addEventListener('tick', (e) => { document.getElementById('state').textContent = e.data; });
