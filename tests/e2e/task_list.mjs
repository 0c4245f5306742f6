// A tasks.json of many finished and stopped tasks, as a long-used application has it.
import { randomUUID } from 'node:crypto';

const STATUSES = ['completed', 'completed', 'completed', 'failed', 'cancelled', 'paused'];
const PLATFORMS = [['youtube', 'https://www.youtube.com/watch?v='], ['bilibili', 'https://www.bilibili.com/video/BV'],
  ['other', 'https://media.example.org/clips/']];

export function makeTasks(count, downloads) {
  const tasks = [];
  const start = Date.parse('2025-01-01T00:00:00Z');
  for (let i = 0; i < count; i += 1) {
    const status = STATUSES[i % STATUSES.length];
    const [platform, prefix] = PLATFORMS[i % PLATFORMS.length];
    const title = `Clip number ${i} of a long list`;
    const folder = `${downloads}/${platform}`;
    const done = status === 'completed';
    const created = new Date(start + i * 60000);
    tasks.push({
      id: randomUUID(),
      url: `${prefix}${i.toString(36)}`,
      title,
      platform,
      status,
      format: i % 5 === 0 ? 'audioonly' : 'video',
      quality: '1080p',
      quality_policy: 'flexible',
      progress: done ? 100 : (i % 97),
      speed: '',
      eta: '',
      file_size: 10485760 + i,
      downloaded_size: done ? 10485760 + i : 5242880,
      output_path: folder,
      output_file: done ? `${folder}/${title}.mp4` : null,
      media_width: done ? 1920 : null,
      media_height: done ? 1080 : null,
      thumbnail_url: null,
      duration: 60 + (i % 600),
      retry_count: status === 'failed' ? 3 : 0,
      max_retries: 3,
      category: i % 4 === 0 ? 'music' : 'other',
      created_at: created.toISOString(),
      completed_at: done ? new Date(created.getTime() + 30000).toISOString() : null,
      error_message: status === 'failed' ? 'HTTP Error 403: Forbidden' : null,
      resolver: 'ytdlp',
      tags: [platform],
      subtitle_paths: [],
    });
  }
  return tasks;
}
