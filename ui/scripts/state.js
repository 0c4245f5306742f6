// Page state the views share.
'use strict';

let currentView = 'home';
let tasks = [];
let currentFilter = 'all';
let videoInfo = null;
let playlistInfo = null;
let lastProbedUrl = '';
let settings = null;
let probeRequestId = 0;
let batchAnalyzeActive = false;
let batchProbeResults = [];
