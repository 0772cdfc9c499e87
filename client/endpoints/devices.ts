import { expectOkOrText, readObject, serviceRequest, type Json } from './request';

export interface Device {
  id: string;
  name: string;
  custom_name?: string | null;
  install_id: string;
  is_primary: boolean;
  model?: string;
  platform?: string;
  last_seen_at?: string | null;
  [key: string]: unknown;
}

export async function fetchDevices(): Promise<Json & { devices?: Device[]; thisInstallId?: string }> {
  const response = await serviceRequest('/devices', { timeoutMs: 10000 });
  expectOkOrText(response, 'Failed to fetch devices: {status}');
  return readObject(response);
}

export async function setPrimaryDevice(deviceId: string): Promise<Device[]> {
  const response = await serviceRequest('/devices/primary', {
    method: 'PUT',
    json: { deviceId },
    timeoutMs: 10000,
  });
  expectOkOrText(response, 'Failed to set primary device: {status}');
  return (await readObject(response)).devices as Device[];
}

export async function renameDevice(deviceId: string, name: string): Promise<Device[]> {
  const response = await serviceRequest('/devices/rename', {
    method: 'PUT',
    json: { deviceId, name },
    timeoutMs: 10000,
  });
  expectOkOrText(response, 'Failed to rename device: {status}');
  return (await readObject(response)).devices as Device[];
}
